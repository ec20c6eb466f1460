#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace base {

// The number that is the whole of `text` (decimal, as std::from_chars reads it: no sign but
// '-', no spaces), or none when `text` is anything else or the number does not fit a T.
template <class T>
std::optional<T> ParseNumber(std::string_view text) {
  T v{};
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
  return v;
}

}  // namespace base
