#pragma once

// RFC 3339 times in UTC, as the sandbox writes and reads them: the world's instants in whole
// seconds, the delivery log's in milliseconds. Written by hand rather than through gmtime and
// strftime, which take the time zone's lock and cost more than the rest of a record's JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// `unix_seconds` as "2024-09-17T08:30:00Z".
std::string Rfc3339(int64_t unix_seconds);
// `unix_ms` with its milliseconds, "2027-01-02T20:53:01.123Z".
std::string Rfc3339Millis(int64_t unix_ms);

// The instant an RFC 3339 time names, in Unix milliseconds: "2030-01-01T00:00:00Z", with a
// fraction of a second (".5", ".123456": what is finer than a millisecond is cut off) or an
// offset ("+02:00"); nullopt for any other text, a day that no month has included.
std::optional<int64_t> ParseRfc3339Millis(std::string_view text);
// The same in Unix seconds, for whole seconds only: a fraction is refused.
std::optional<int64_t> ParseRfc3339(std::string_view text);

}  // namespace base
