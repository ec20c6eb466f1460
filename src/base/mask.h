#pragma once

#include <string>
#include <string_view>

namespace base {

// Shows the first and last 3 bytes of a text longer than 6 bytes, asterisks for the rest;
// a shorter text becomes all asterisks. Bytes, not characters: a secret's length is all it
// gives away.
inline std::string maskString(std::string_view s) {
  if (s.size() <= 6) return std::string(s.size(), '*');
  std::string out(s.substr(0, 3));
  out.append(s.size() - 6, '*');
  out.append(s.substr(s.size() - 3));
  return out;
}

}  // namespace base
