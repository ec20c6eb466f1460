#pragma once

// The token sequence of a validated text, for checks that a transformation kept every token
// as written (tests, fuzzing). Deliberately simple and independent of the re-indenter.

#include <string_view>
#include <vector>

namespace json::detail {

// Every token of `valid` in order, whitespace between tokens dropped.
inline std::vector<std::string_view> TokenList(std::string_view valid) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  const size_t n = valid.size();
  while (i < n) {
    char c = valid[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    size_t start = i++;
    if (c == '"') {
      while (i < n && valid[i] != '"') i += valid[i] == '\\' ? 2 : 1;
      i = i < n ? i + 1 : n;
    } else if (std::string_view("{}[],:").find(c) == std::string_view::npos) {
      while (i < n && std::string_view(" \t\r\n{}[],:\"").find(valid[i]) == std::string_view::npos) ++i;
    }
    tokens.push_back(valid.substr(start, i - start));
  }
  return tokens;
}

}  // namespace json::detail
