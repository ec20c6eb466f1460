/*
 * Checks that a text is exactly one JSON value and, when asked, works out the size of its
 * re-indented form in the same pass. CheckImpl is a state machine that jumps between value,
 * after_value and key, with a stack of open containers in place of recursion. The string, number
 * and literal scanners return the position past their token, or null with a Fault that CheckImpl
 * turns into the error message.
 */
#include "json/validate.h"

#include <string>
#include <vector>

#include "json/scan.h"
#include "base/utf8.h"
#include "base/hex.h"

namespace json {
namespace detail {
namespace {

// Where a scan stopped and why; `context` null means the input ended too early.
struct Fault {
  const char* at = nullptr;
  const char* context = nullptr;
};

// "character 'x'" for printable ASCII, "character U+FEFF" for any other character (so that
// invisible ones show), "byte 0xFF" for a byte that is not UTF-8.
std::string DescribeByte(const char* at, const char* end) {
  unsigned char b = static_cast<unsigned char>(*at);
  if (b == '\'') return "character '\\''";
  // A blank or a control byte fails this test and is shown by its code point instead, such as
  // U+0020.
  if (b > 0x20 && b < 0x7f) return std::string("character '") + static_cast<char>(b) + "'";
  char32_t cp;
  if (base::DecodeUtf8(reinterpret_cast<const unsigned char*>(at),
                       reinterpret_cast<const unsigned char*>(end), &cp) == 0) {
    std::string text = "byte 0x";
    base::AppendHex(text, b, 2, base::kHexUpper);
    return text;
  }
  std::string text = "character U+";
  int digits = 4;  // at least four
  while (cp >> (digits * 4) != 0) ++digits;
  // U+20AC keeps four digits, while U+1F600 shifted right by 16 bits leaves 1, so it gets a fifth.
  base::AppendHex(text, cp, digits, base::kHexUpper);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Scans the rest of a string after its opening quote; returns the position past the
// closing quote, or null with `fault` set.
inline const char* ScanString(const char* p, const char* end, Fault& fault) {
  for (;;) {
    p = FindStringStop<true>(p, end);
    // The comma operator records the fault first and then yields the null that is returned.
    if (p == end) return fault = {p, nullptr}, nullptr;
    if (*p == '"') return p + 1;
    // The search stops at a quote, a backslash or a control byte, so what is left here is a raw
    // control byte.
    if (*p != '\\') return fault = {p, "in string literal"}, nullptr;
    if (++p == end) return fault = {p, nullptr}, nullptr;
    switch (*p) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        ++p;
        break;
      case 'u':
        ++p;
        for (int i = 0; i < 4; ++i, ++p) {
          if (p == end) return fault = {p, nullptr}, nullptr;
          if (!base::IsHexDigit(*p)) return fault = {p, "in \\u hexadecimal character escape"}, nullptr;
        }
        break;
      default:
        return fault = {p, "in string escape code"}, nullptr;
    }
  }
}

inline const char* ScanDigits(const char* p, const char* end) {
  while (p < end && IsDigit(*p)) ++p;
  return p;
}

// Scans a number starting at `p` ('-' or a digit).
inline const char* ScanNumber(const char* p, const char* end, Fault& fault) {
  if (*p == '-' && ++p == end) return fault = {p, nullptr}, nullptr;
  // Nothing more is taken after a leading zero, so 01 scans as 0 and the caller then rejects the 1
  // as a character after the value.
  if (*p == '0') {
    ++p;
  } else if (IsDigit(*p)) {
    p = ScanDigits(p + 1, end);
  } else {
    return fault = {p, "in numeric literal"}, nullptr;
  }
  if (p < end && *p == '.') {
    if (++p == end) return fault = {p, nullptr}, nullptr;
    if (!IsDigit(*p)) return fault = {p, "after decimal point in numeric literal"}, nullptr;
    p = ScanDigits(p, end);
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    if (++p == end) return fault = {p, nullptr}, nullptr;
    if ((*p == '+' || *p == '-') && ++p == end) return fault = {p, nullptr}, nullptr;
    if (!IsDigit(*p)) return fault = {p, "in exponent of numeric literal"}, nullptr;
    p = ScanDigits(p, end);
  }
  return p;
}

// Scans true, false or null starting at `p`.
inline const char* ScanLiteral(const char* p, const char* end, Fault& fault) {
  std::string_view word = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
  // Indexed by literal and by the position that failed to match. Column 0 stays empty because the
  // caller has already matched the first letter.
  static const char* const kContext[3][5] = {
      {"", "in literal true (expecting 'r')", "in literal true (expecting 'u')",
       "in literal true (expecting 'e')", ""},
      {"", "in literal false (expecting 'a')", "in literal false (expecting 'l')",
       "in literal false (expecting 's')", "in literal false (expecting 'e')"},
      {"", "in literal null (expecting 'u')", "in literal null (expecting 'l')",
       "in literal null (expecting 'l')", ""},
  };
  int which = *p == 't' ? 0 : *p == 'f' ? 1 : 2;
  for (size_t i = 1; i < word.size(); ++i) {
    if (p + i == end) return fault = {p + i, nullptr}, nullptr;
    if (p[i] != word[i]) return fault = {p + i, kContext[which][i]}, nullptr;
  }
  return p + word.size();
}

template <bool kMeasure>
Result<> CheckImpl(std::string_view text, size_t* indented_size) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  Fault fault;
  std::vector<char> stack;  // the opener of each open container
  // Totals for the indented size: whitespace bytes dropped, blanks added after colons, line breaks
  // added, and indentation counted in levels.
  size_t space = 0, colons = 0, lines = 0, indent = 0;

  auto skip = [&](const char* q) {
    const char* r = SkipSpace(q, end);
    if constexpr (kMeasure) space += static_cast<size_t>(r - q);
    return r;
  };
  auto newline = [&](size_t depth) {
    if constexpr (kMeasure) {
      ++lines;
      indent += depth;
    }
  };
  auto bad = [&](const char* at, const char* context) -> Result<> {
    if (at == end || context == nullptr) return base::Fail("unexpected end of JSON input");
    return base::Fail("invalid " + DescribeByte(at, end) + " " + context +
                      " at offset " + std::to_string(at - begin));
  };

  p = skip(p);
value:
  if (p == end) return bad(p, nullptr);
  switch (*p) {
    case '{':
    case '[': {
      // Tested before the push, so 10000 open containers are accepted and the next opener is
      // refused.
      if (stack.size() >= kMaxDepth) {
        return base::Fail("exceeded maximum nesting depth of " + std::to_string(kMaxDepth) +
                          " at offset " + std::to_string(p - begin));
      }
      char open = *p;
      stack.push_back(open);
      p = skip(p + 1);
      if (p == end) return bad(p, nullptr);
      if (*p == open + 2) {  // '}' and ']' follow their openers by two in ASCII
        stack.pop_back();
        ++p;
        goto after_value;
      }
      // Empty containers have already left above, so they add no line break.
      newline(stack.size());
      if (open == '[') goto value;
      if (*p != '"') return bad(p, "looking for beginning of object key string");
      goto key;
    }
    case '"':
      p = ScanString(p + 1, end, fault);
      break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      p = ScanNumber(p, end, fault);
      break;
    case 't': case 'f': case 'n':
      p = ScanLiteral(p, end, fault);
      break;
    default:
      return bad(p, "looking for beginning of value");
  }
  if (p == nullptr) return bad(fault.at, fault.context);

after_value:
  p = skip(p);
  if (stack.empty()) {
    if (p != end) return bad(p, "after top-level value");
    // For {"a":[1,2]} the text has 11 bytes, with 1 colon, 5 line breaks and 1+2+2+1+0 = 6 levels
    // of indentation, which gives 11 + 1 + 5 + 12 = 29.
    if constexpr (kMeasure) *indented_size = text.size() - space + colons + lines + 2 * indent;
    return {};
  }
  if (p == end) return bad(p, nullptr);
  if (stack.back() == '{') {
    if (*p == ',') {
      newline(stack.size());
      p = skip(p + 1);
      if (p == end) return bad(p, nullptr);
      if (*p != '"') return bad(p, "looking for beginning of object key string");
      goto key;
    }
    if (*p != '}') return bad(p, "after object key:value pair");
  } else {
    if (*p == ',') {
      newline(stack.size());
      p = skip(p + 1);
      // A closing bracket is not accepted at value, so the trailing comma in [1,] is an error.
      goto value;
    }
    if (*p != ']') return bad(p, "after array element");
  }
  // Popped before the line break is counted, because the closer is indented like the line that
  // opened its container, one level less than the elements.
  stack.pop_back();
  newline(stack.size());
  ++p;
  goto after_value;

key:  // at the opening quote of a member name
  p = ScanString(p + 1, end, fault);
  if (p == nullptr) return bad(fault.at, fault.context);
  p = skip(p);
  if (p == end) return bad(p, nullptr);
  if (*p != ':') return bad(p, "after object key");
  ++colons;
  p = skip(p + 1);
  goto value;
}

}  // namespace

Result<> Check(std::string_view text, size_t* indented_size) {
  // The size is written only on success; after an error the caller's variable is left as it was.
  if (indented_size != nullptr) return CheckImpl<true>(text, indented_size);
  return CheckImpl<false>(text, nullptr);
}

}  // namespace detail

Result<> Validate(std::string_view text) { return detail::CheckImpl<false>(text, nullptr); }

Result<std::string_view> RawValue(std::string_view text) {
  QL_TRY_VOID(Validate(text));
  const char* b = detail::SkipSpace(text.data(), text.data() + text.size());
  size_t first = static_cast<size_t>(b - text.data());
  // A validated text holds a value, and no value ends in a whitespace byte, so trimming backwards
  // stops at its last byte. The result is a view into the caller's text and must not outlive it.
  size_t last = text.size();
  while (last > first && detail::Is(text[last - 1], detail::kSpace)) --last;
  return text.substr(first, last - first);
}

}  // namespace json
