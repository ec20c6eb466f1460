/*
 * Turns a finite double into the shortest text that reads back as the same value. std::to_chars
 * supplies the number in scientific form, which is taken apart into a string of digits without the
 * point and an integer exponent. These are then laid out as plain decimal or in exponent form,
 * depending on the magnitude.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json/json.h"

namespace json {

std::string FormatFloat(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // The shortest round-trip digits come from to_chars; only the layout is ours.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));  // -d.ddde+XX
  bool negative = sci[0] == '-';
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;  // written as "+21" or "-07"; from_chars takes no '+'
  const char* exp_text = sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0);
  std::from_chars(exp_text, sci.data() + sci.size(), exp);

  std::string out = negative ? "-" : "";
  double a = std::fabs(v);
  if (a >= 1e-6 && a < 1e21) {
    int point = exp + 1;  // digits before the decimal point
    int n = static_cast<int>(digits.size());
    if (point <= 0) {
      out += "0.";
      // 0.000001 has exp -6 and so point -5, which puts five zeros before its digit.
      out.append(static_cast<size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      out.append(static_cast<size_t>(point - n), '0');
    } else {
      out.append(digits, 0, static_cast<size_t>(point));
      out += '.';
      // 123.456 gives digits 123456 and exp 2, so point is 3 and the split falls after 123.
      out.append(digits, static_cast<size_t>(point));
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exp));
  return out;
}

}  // namespace json
