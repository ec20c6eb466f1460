#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The commands of a help text's "Examples:" section, as written: each starts at an indented
// line that is not a comment and goes on over the lines its trailing backslashes continue
// (kept as they are, backslash and line break, so a shell reads them as the reader would).
// The first line's indentation is left out; the section ends at the next unindented line.
std::vector<std::string> HelpExampleCommands(std::string_view help);

// The command names a help text lists under "Available Commands:".
std::vector<std::string> HelpCommandNames(std::string_view help);

}  // namespace testing_support
