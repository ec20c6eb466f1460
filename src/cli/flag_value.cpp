/*
 * Turns flag text into bool, int64 or double values, and doubles back into text. The three parsers
 * build their errors with NumError and pass it the whole original argument, sign included, so the
 * message shows what was typed. ParseInt and ParseFloat first scan for syntax and only note that
 * underscores occurred; UnderscoresOK then judges where they stand, and ParseFloat strips them
 * before converting. FormatFloat stands apart from the parsers and rearranges the digits that
 * to_chars produces.
 */
#include "cli/flag_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/ascii.h"
#include "base/quote.h"
#include "platform/platform.h"
#include "base/hex.h"

namespace cli {
namespace {

constexpr std::string_view kSyntax = "invalid syntax";
constexpr std::string_view kRange = "value out of range";

base::Error NumError(std::string_view fn, std::string_view s, std::string_view why) {
  std::string msg = "strconv.";
  msg += fn;
  msg += ": parsing ";
  msg += base::Quote(s);
  msg += ": ";
  msg += why;
  return base::Error(std::move(msg));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An underscore may only stand between two digits, or between a base prefix and a digit.
bool UnderscoresOK(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (base::LowerASCII(s[1]) == 'b' || base::LowerASCII(s[1]) == 'o' || base::LowerASCII(s[1]) == 'x')) {
    i = 2;
    // Counting the prefix as a digit lets "0x_1F" pass, while "_1" fails because `saw` is still
    // '^'.
    saw = '0';
    hex = base::LowerASCII(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    // In hex an 'e' is a digit; in decimal it falls to the last branch, so "1_e3" fails there.
    if (hex ? base::IsHexDigit(c) : IsDigit(c)) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

double ParseCFloat(const std::string& s) { return platform::StrtodC(s.c_str()); }

}  // namespace

base::Result<bool> ParseBool(std::string_view s) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue)
    if (s == t) return true;
  for (auto f : kFalse)
    if (s == f) return false;
  return std::unexpected(NumError("ParseBool", s, kSyntax));
}

base::Result<int64_t> ParseInt(std::string_view s0) {
  constexpr std::string_view fn = "ParseInt";
  std::string_view s = s0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone sign also ends here, which makes reading s[0] below valid.
  if (s.empty()) return std::unexpected(NumError(fn, s0, kSyntax));

  unsigned base = 10;
  std::string_view digits = s;
  if (s[0] == '0') {
    // A prefix needs a digit after it. "0x" therefore stays octal with "x" as its digits, and
    // fails because x is worth 33.
    const char p = s.size() >= 3 ? base::LowerASCII(s[1]) : '\0';
    base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 8;
    // A bare "0" leaves no digits, so the loop is skipped and n stays 0.
    digits.remove_prefix(base == 8 && p != 'o' ? 1 : 2);
  }

  // Syntax errors win over overflow, so the scan runs to the end either way.
  uint64_t n = 0;
  bool overflow = false;
  bool underscores = false;
  for (char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    unsigned d;
    if (IsDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (base::LowerASCII(c) >= 'a' && base::LowerASCII(c) <= 'z') {
      d = static_cast<unsigned>(base::LowerASCII(c) - 'a' + 10);
    } else {
      return std::unexpected(NumError(fn, s0, kSyntax));
    }
    if (d >= base) return std::unexpected(NumError(fn, s0, kSyntax));
    if (!overflow) {
      // Tested before multiplying, since uint64_t would wrap silently. In base 10 with n =
      // 1844674407370955161, d = 5 still fits exactly, but d = 6 lowers the limit to ...160 and
      // sets overflow.
      if (n > (UINT64_MAX - d) / base) {
        overflow = true;
      } else {
        n = n * base + d;
      }
    }
  }
  // Takes `s` rather than `digits`, because the prefix decides whether a leading underscore is
  // allowed.
  if (underscores && !UnderscoresOK(s)) return std::unexpected(NumError(fn, s0, kSyntax));
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (overflow || (!neg && n >= kCutoff) || (neg && n > kCutoff))
    return std::unexpected(NumError(fn, s0, kRange));
  // The magnitude 2^63 has no positive int64_t counterpart, so it is returned directly instead of
  // being negated.
  if (neg) return n == kCutoff ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

base::Result<double> ParseFloat(std::string_view s) {
  constexpr std::string_view fn = "ParseFloat";
  auto syntax = [&] { return std::unexpected(NumError(fn, s, kSyntax)); };

  // Infinities take an optional sign; NaN does not.
  std::string_view unsigned_part = s;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) unsigned_part.remove_prefix(1);
  // A match implies that s is not empty, so s[0] can be read.
  if (base::EqualFoldASCII(unsigned_part, "inf") || base::EqualFoldASCII(unsigned_part, "infinity"))
    return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  if (base::EqualFoldASCII(s, "nan")) return std::nan("");

  const size_t n = s.size();
  size_t i = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  // A bare "0x" is scanned as decimal: it stops at the x and fails the `i != n` test below.
  if (i + 2 < n && s[i] == '0' && base::LowerASCII(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool saw_dot = false;
  bool saw_digits = false;
  bool underscores = false;
  for (; i < n; ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if (hex ? base::IsHexDigit(c) : IsDigit(c)) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return syntax();
  // The hex scan has already taken any 'e' as a digit, so "0x1e3" reaches the end without a 'p'
  // and is rejected.
  if (i < n && base::LowerASCII(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !IsDigit(s[i])) return syntax();
    for (; i < n && (IsDigit(s[i]) || s[i] == '_'); ++i) underscores |= s[i] == '_';
  } else if (hex) {
    return syntax();  // a hexadecimal mantissa needs its binary exponent
  }
  if (i != n || (underscores && !UnderscoresOK(s))) return syntax();

  std::string clean;
  clean.reserve(n);
  for (char c : s)
    if (c != '_') clean += c;
  const double v = ParseCFloat(clean);
  // Spelled-out infinities returned earlier, so an infinite result here means overflow. Underflow
  // passes: "1e-400" gives 0.
  if (std::isinf(v)) return std::unexpected(NumError(fn, s, kRange));
  return v;
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";

  // The shortest round-trip digits come from to_chars; only the layout is ours.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars rejects a leading '+', so it is skipped; a '-' is kept and parsed.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  const int nd = static_cast<int>(digits.size());

  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  const int dp = exp + 1;  // digits before the decimal point
  if (dp <= 0) {
    out += '0';
  } else {
    // Zeros fill the places past the last digit: 100 has digits "1" and exp 2, so dp is 3 and two
    // zeros follow.
    for (int k = 0; k < dp; ++k) out += k < nd ? digits[static_cast<size_t>(k)] : '0';
  }
  if (nd > dp) {
    out += '.';
    // A negative k stands for a zero after the point. For 0.000123, exp is -4 and dp is -3, giving
    // three zeros and then "123".
    for (int k = dp; k < nd; ++k) out += k < 0 ? '0' : digits[static_cast<size_t>(k)];
  }
  return out;
}

}  // namespace cli
