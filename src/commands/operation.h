#pragma once

// Conventions shared by the operation commands: the common run sequence's pieces, response
// printing, identifiers in URL paths and optional members of request bodies.

#include <optional>
#include <string>
#include <string_view>

#include "base/api_path.h"
#include "client/client.h"
#include "commands/run_context.h"
#include "config/config.h"
#include "json/json.h"

namespace quaylock::commands {

using base::kAPIPrefix;

// `id` as exactly one path segment: every byte but ASCII letters, digits and "-._~" as %XX.
std::string PathSegment(std::string_view id);

// Re-indents the answer and writes it with one newline to the run's output. An empty
// answer fails with `formatFailure` around "unexpected end of JSON input"; a failed write
// returns the write's own error.
base::Result<> PrintResponse(const RunContext& ctx, const client::RawMessage& response,
                             std::string_view formatFailure);

// The program's client: user agent "quaylock <version>/<commit>", the default time limit,
// 3 retries, tracing and dumping as given.
base::Result<std::unique_ptr<client::Client>> NewClientFromConfig(const config::Config& cfg,
                                                                  std::string_view version,
                                                                  std::string_view commit,
                                                                  bool trace, bool dump,
                                                                  client::Services services = {});

// Obtains the run's client ("failed to create client: ..." on error).
base::Result<std::unique_ptr<client::Client>> ClientFor(const RunContext& ctx);

// Writes an optional member only when present: an optional flag bound to a request's member
// is set only when the command line gave it.
void WriteOptional(json::Writer& w, std::string_view key, const std::optional<std::string>& v);
void WriteOptional(json::Writer& w, std::string_view key, const std::optional<int64_t>& v);
void WriteOptional(json::Writer& w, std::string_view key, const std::optional<double>& v);
void WriteOptional(json::Writer& w, std::string_view key, const std::optional<bool>& v);

}  // namespace quaylock::commands
