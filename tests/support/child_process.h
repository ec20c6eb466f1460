#pragma once

// The one way tests start another program: the program run, the command line, the short
// runs of quaylock, the servers behind fixtures (nginx, tinyproxy, the sandbox) and Chromium.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Where one of the child's output streams goes.
enum class Sink {
  kNull,  // /dev/null
  kPipe,  // a pipe this process reads (stdout_fd, stderr_fd, ReadLine)
  kFile,  // ChildOptions::file, created or emptied; both streams may share it
};

struct ChildOptions {
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; nullopt: ours
  std::string cwd;                              // "": ours
  bool pipe_stdin = false;                      // otherwise /dev/null
  Sink out = Sink::kNull;
  Sink err = Sink::kNull;
  std::string file;
};

// Both output streams into the file `path`: what servers and browsers write, for a test that
// fails to show.
ChildOptions OutputTo(const std::string& path);

// A started program. It gets SIGKILL when the thread that started it ends (a crashed test
// leaves nothing behind), and the destructor stops it if it still runs.
class ChildProcess {
 public:
  // `argv[0]` is the program's path. Throws std::runtime_error when it cannot be started
  // (the message says why, e.g. that the file does not exist).
  ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The pipes of ChildOptions, or -1. CloseStdin ends the child's input.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void CloseStdin();
  // For reading its /proc entries.
  pid_t pid() const { return pid_; }

  // Standard output (a pipe) up to and including the next line break; what came when the
  // stream ended or `timeout` passed first (then without a line break).
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Whether it has not ended yet (it is reaped when it has).
  bool Running();
  void Signal(int sig);
  // The exit status, or 128 + the number of the signal that ended it.
  int Wait();
  // As Wait, but nullopt when it still runs after `timeout`.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  // SIGTERM, SIGKILL when it still runs after `grace`; waits for it. Nothing when it ended.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

}  // namespace testing_support
