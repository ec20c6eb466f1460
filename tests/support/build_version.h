#pragma once

// The version the build stamps into the program, for the tests that read it in the version
// line and the user agent: it comes from the build (QL_VERSION), so a new release changes
// no test.

#include <string>
#include <string_view>

namespace testing_support {

inline constexpr std::string_view kBuildVersion = QL_VERSION_TEXT;

// `text` as a regular expression that matches exactly it.
inline std::string RegexLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(R"(\^$.|?*+()[]{}/)").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace testing_support
