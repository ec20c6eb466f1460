#pragma once

// Conventions shared by the operation commands: the common run sequence's pieces, response
// printing, identifiers in URL paths and optional members of request bodies.

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "client/client.h"
#include "json/json.h"

namespace quaylock::commands {

inline constexpr std::string_view kAPIPrefix = "/api/delivery/external/v1";

// The root command's version text, found by walking up from `cmd`.
std::string rootVersion(cli::Command& cmd);

// `id` as exactly one path segment: every byte but ASCII letters, digits and "-._~" as %XX.
std::string pathSegment(std::string_view id);

// Re-indents the answer and writes it with one newline to the command's output. An empty
// answer fails with `formatFailure` around "unexpected end of JSON input"; a failed write
// returns the write's own error.
base::Result<> printResponse(cli::Command& cmd, const client::RawMessage& response,
                             std::string_view formatFailure);

// Obtains the client ("failed to create client: ..." on error).
base::Result<std::unique_ptr<client::Client>> clientFor(cli::Command& cmd);

// Writes an optional member only when present: an optional flag bound to a request's member
// is set only when the command line gave it.
void writeOptional(json::Writer& w, std::string_view key, const std::optional<std::string>& v);
void writeOptional(json::Writer& w, std::string_view key, const std::optional<int64_t>& v);
void writeOptional(json::Writer& w, std::string_view key, const std::optional<double>& v);
void writeOptional(json::Writer& w, std::string_view key, const std::optional<bool>& v);

}  // namespace quaylock::commands
