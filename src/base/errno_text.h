#pragma once

#include <cstring>
#include <string>

namespace base {

// `s` with its first letter in lower case, as our messages begin ("connection refused");
// an acronym ("SSL ...") stays as it is.
inline std::string LowerFirst(std::string s) {
  if (s.size() >= 2 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// The system's text for an errno value, in the lower-case form our messages use.
inline std::string ErrnoText(int err_no) { return LowerFirst(std::strerror(err_no)); }

}  // namespace base
