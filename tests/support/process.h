#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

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

// Runs the built quaylock binary, or $QL_PROGRAM through $QL_LAUNCHER when they are set.
RunResult RunQuaylock(const std::vector<std::string>& args, const RunOptions& options = {});

// Path of the built quaylock binary and of the test data folder (tests/data).
std::string QuaylockPath();
std::string TestDataDir();

// The command line that starts `program`: the program alone, or, when the environment
// variable `launcher_var` names one, through that launcher (scripts/windows-wine,
// scripts/arm64-qemu).
std::vector<std::string> LaunchCommand(const char* launcher_var, const std::string& program);

// Whether the program under test is another build's ($QL_PROGRAM), and whether that is the
// Windows program (run under Wine).
bool AnotherBuildsProgram();
bool WindowsProgram();

// A folder to put first on PATH for scripts that call the program under test by name: the
// program's own folder, or, with $QL_LAUNCHER set, a fresh one whose `quaylock` starts
// $QL_PROGRAM through the launcher.
std::string QuaylockPathDir();

// A fresh empty directory under the system's temporary folder, removed at process exit.
std::string MakeTempDir();

// Writes `content` to `path`, creating it.
void WriteFile(const std::string& path, const std::string& content);

// The whole content of `path`, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// A server program run in the background by a test fixture: `args[0]` is its path; standard
// output and error go to `out_path`. It is killed if the test process dies first.
class BackgroundServer {
 public:
  BackgroundServer() = default;
  ~BackgroundServer() = default;
  BackgroundServer(const BackgroundServer&) = delete;
  BackgroundServer& operator=(const BackgroundServer&) = delete;

  // Starts it and waits up to 10 s until 127.0.0.1:`port` accepts connections. On failure
  // the program is stopped and the result says why ("exited" or "did not start listening").
  std::optional<std::string> Start(const std::vector<std::string>& args, const std::string& out_path,
                                   int port);
  // SIGTERM, SIGKILL after 5 s; waits for it. Does nothing when it does not run.
  void Stop();

 private:
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace testing_support
