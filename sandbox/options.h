#pragma once

// The sandbox's command line.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sandbox/server.h"

namespace quaylock::sandbox {

struct CommandLine {
  ServerOptions server;
  bool help = false;
};

// The options in `args` (without the program name); "--name value" and "--name=value"
// both work, and a repeated --api-key adds a platform.
base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args);

// The --help text.
std::string_view Usage();

// A fresh random API key from the system's random source.
std::string GenerateApiKey();

}  // namespace quaylock::sandbox
