#pragma once

// Checks that a transformation kept every token as written (tests, fuzzing): the token
// sequence of a validated text and the equality of parsed values. Deliberately simple and
// independent of the re-indenter.

#include <string_view>
#include <vector>

#include "json/json.h"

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

// Whether two parsed values are the same: kind, texts as written, members in order.
inline bool SameValue(const Value& a, const Value& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text) return false;
  if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (!SameValue(a.items[i], b.items[i])) return false;
  }
  for (size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].first != b.members[i].first) return false;
    if (!SameValue(a.members[i].second, b.members[i].second)) return false;
  }
  return true;
}

}  // namespace json::detail
