#pragma once

// Reading request bodies and query strings. Every fault becomes a 400 ApiError whose
// message names the member, so a caller sees at once what to fix.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

// The body parsed as one JSON object. An empty body counts as {} when `allow_empty`; a
// top-level null always does.
Result<json::Value> ParseObjectBody(std::string_view body, bool allow_empty);

// Typed access to the members of one JSON object. A member given as null counts as
// absent; of duplicate members the last one wins. `prefix` goes before member names in
// messages ("packaging.").
class Members {
 public:
  explicit Members(const json::Value& object, std::string prefix = "")
      : object_(object), prefix_(std::move(prefix)) {}

  // The member's value, or nullptr when it is absent or null.
  const json::Value* Get(std::string_view key) const;

  Result<std::optional<std::string>> String(std::string_view key) const;
  Result<std::optional<double>> Number(std::string_view key) const;
  Result<std::optional<int64_t>> Integer(std::string_view key) const;
  Result<std::optional<bool>> Bool(std::string_view key) const;

  // Like String and Number, with "<key> is required" when absent.
  Result<std::string> RequiredString(std::string_view key) const;
  Result<double> RequiredNumber(std::string_view key) const;

 private:
  Error Bad(std::string_view key, std::string_view what) const;

  const json::Value& object_;
  std::string prefix_;
};

// Decodes one percent-encoded URL component; `plus_is_space` for query strings.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space);

// The parameters of a query string; the first of repeated names wins.
Result<std::map<std::string, std::string>> ParseQuery(std::string_view query);

// A whole signed decimal number, as query parameters carry them.
Result<int64_t> ParseQueryInteger(std::string_view name, std::string_view text);

}  // namespace quaylock::sandbox
