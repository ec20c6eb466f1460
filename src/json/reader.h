#pragma once

// Reading helpers for texts that already passed Validate: the value readers (Parse, Decode)
// validate first, so that a syntax error fills nothing, and then walk the text trusting it.

#include <string>
#include <string_view>

#include "json/json.h"
#include "json/scan.h"

namespace json::detail {

// Appends the decoded content of a validated string token (`b` just past the opening quote,
// `e` at the closing quote): escapes resolved, surrogate pairs combined, lone surrogates and
// each invalid UTF-8 byte replaced by U+FFFD.
void AppendUnquoted(const char* b, const char* e, std::string& out);

// The kind of the value that starts at `c`.
inline Kind KindAt(char c) {
  switch (c) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't': case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    default: return Kind::Number;
  }
}

// Walks a validated text token by token.
struct Cursor {
  const char* p;
  const char* end;

  void Skip() { p = SkipSpace(p, end); }
  // The string token at `p` decoded into `out` (replacing its content).
  void ReadString(std::string& out) {
    const char* e = StringEnd(p + 1, end);
    out.clear();
    AppendUnquoted(p + 1, e - 1, out);
    p = e;
  }
  // The number or literal at `p`, as written.
  std::string_view ReadAtom() {
    const char* e = AtomEnd(p, end);
    std::string_view atom(p, static_cast<size_t>(e - p));
    p = e;
    return atom;
  }
  // Moves past the value at `p`, however deep.
  void SkipValue() {
    size_t depth = 0;
    do {
      Skip();
      switch (*p) {
        case '{': case '[': ++depth; ++p; break;
        case '}': case ']': --depth; ++p; break;
        case ',': case ':': ++p; break;
        case '"': p = StringEnd(p + 1, end); break;
        default: p = AtomEnd(p, end); break;
      }
    } while (depth > 0);
  }
};

}  // namespace json::detail
