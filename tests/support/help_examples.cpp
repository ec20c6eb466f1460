/*
 * Takes commands out of a help text by walking it line by line: both functions skip to a fixed
 * heading, collect from the lines below it and stop where the indented block ends.
 */
#include "support/help_examples.h"

namespace testing_support {

std::vector<std::string> HelpExampleCommands(std::string_view help) {
  std::vector<std::string> commands;
  bool in_section = false;
  bool continued = false;
  while (!help.empty()) {
    const size_t eol = help.find('\n');
    const std::string_view line = help.substr(0, eol);
    help.remove_prefix(eol == std::string_view::npos ? help.size() : eol + 1);
    if (!in_section) {
      in_section = line == "Examples:";
      continue;
    }
    // Checked first, so a continuation line belongs to its command even when it is unindented,
    // blank or starts with '#'.
    if (continued) {
      commands.back() += "\n" + std::string(line);
    } else if (!line.empty() && line.front() != ' ') {
      break;  // the next section
    } else {
      const size_t first = line.find_first_not_of(' ');
      if (first == std::string_view::npos || line[first] == '#') continue;
      commands.emplace_back(line.substr(first));
    }
    continued = line.ends_with('\\');
  }
  return commands;
}

std::vector<std::string> HelpCommandNames(std::string_view help) {
  std::vector<std::string> names;
  bool in_section = false;
  while (!help.empty()) {
    const size_t eol = help.find('\n');
    const std::string_view line = help.substr(0, eol);
    help.remove_prefix(eol == std::string_view::npos ? help.size() : eol + 1);
    if (!in_section) {
      in_section = line == "Available Commands:";
      continue;
    }
    // Unlike in the examples, a blank line ends this list. "  run   Starts it" gives "run".
    if (!line.starts_with("  ")) break;
    const std::string_view name = line.substr(line.find_first_not_of(' '));
    names.emplace_back(name.substr(0, name.find(' ')));
  }
  return names;
}

}  // namespace testing_support
