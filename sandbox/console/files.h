#pragma once

// The console's page: its files, built into the program (cmake/embed.cmake) so that it works
// with nothing beside the binary.

#include <string_view>
#include <vector>

namespace quaylock::sandbox {

// A file of the page, embedded at build time.
struct ConsoleFile {
  std::string_view name;  // "index.html", "console.js", ...
  std::string_view bytes;
};
// Every embedded file.
std::vector<ConsoleFile> ConsoleFiles();

}  // namespace quaylock::sandbox
