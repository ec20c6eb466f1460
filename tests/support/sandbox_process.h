#pragma once

#include <functional>
#include <memory>
#include <random>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace testing_support {

// What the sandbox's start line says: "quaylock-sandbox listening on URL api-key KEY\n".
struct SandboxStart {
  std::string url;  // http://HOST:PORT
  std::string host;
  int port = 0;
  std::string api_key;
};

// The start line taken apart; nullopt when `line` (with its line break) is not one.
std::optional<SandboxStart> ParseSandboxStart(std::string_view line);

// The port the start line names, 0 when `line` is not one.
int PortOfStartLine(std::string_view line);

// The path of the quaylock-sandbox program this build made, or $QL_SANDBOX_PROGRAM (another
// build's, started through $QL_SANDBOX_LAUNCHER when that is set).
std::string SandboxProgram();

// The real quaylock-sandbox program. The default listens on a free loopback port, and the
// start line has been read once it is constructed; the destructor stops it.
class SandboxProcess {
 public:
  // Starts it with `--listen 127.0.0.1:0` and `extra_args`; throws unless the start line came.
  explicit SandboxProcess(const std::vector<std::string>& extra_args = {});
  // Starts it with exactly `args` and reads nothing (for the checks of the start itself).
  static std::unique_ptr<SandboxProcess> Launch(const std::vector<std::string>& args);
  ~SandboxProcess();
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  const std::string& url() const { return start_.url; }
  const std::string& api_key() const { return start_.api_key; }
  int port() const { return start_.port; }

  // The program's standard output and error: the output on a pipe, the error in a file.
  ChildProcess& process() { return *child_; }
  std::string Stderr() const;

 private:
  struct Launched {};
  SandboxProcess(Launched, const std::vector<std::string>& args);

  std::string err_path_;
  std::unique_ptr<ChildProcess> child_;
  SandboxStart start_;
};

// One run of a kill -9 test: starts the sandbox with exactly `args`, runs `work(i, port)` on a
// thread of its own for each i below `workers`, and kills it with SIGKILL 20 to 320 ms later
// (`rng` says when); each work returns once a request gets no answer. Every seventh round from
// the fourth is killed within 60 ms of its start instead, while it opens its file, and runs no
// work. A start that fails or an end by another cause fails the test, naming `round`.
void RunUntilKilled(const std::vector<std::string>& args, int round, std::mt19937& rng, int workers,
                    const std::function<void(int worker, int port)>& work);

}  // namespace testing_support
