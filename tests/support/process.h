#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

struct RunOptions {
  // Environment changes on top of a clean base (PATH, HOME, LANG kept; every DELIVERY_*
  // and proxy variable removed). A value of std::nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;      // empty: a fresh temporary directory per call (no stray config file)
  std::string stdin_data;
  int timeout_seconds = 120;  // the child is killed past this; status is then 128 + SIGKILL
};

// Runs `program` with `args` and collects its output and exit status.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// Runs the built quaylock binary.
RunResult RunQuaylock(const std::vector<std::string>& args, const RunOptions& options = {});

// Path of the built quaylock binary, the source tree and the test data folder (tests/data).
std::string QuaylockPath();
std::string SourceDir();
std::string TestDataDir();

// A fresh empty directory under the system's temporary folder, removed at process exit.
std::string MakeTempDir();

// Writes `content` to `path`, creating it.
void WriteFile(const std::string& path, const std::string& content);

}  // namespace testing_support
