#pragma once

// The quaylock-sandbox program run as scripts run it, for the tests of sandbox/: its
// standard output on a pipe, its standard error in a file, stopped by its recorded pid.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quaylock::sandbox {

// One run of the program, its stdout on a pipe and its stderr in a file.
class Program {
 public:
  // Runs the sandbox with `args`; with `raw`, args[0] is another program to run instead.
  explicit Program(std::vector<std::string> args, bool raw = false) {
    char dir_template[] = "/tmp/sandbox-test-XXXXXX";
    dir_ = mkdtemp(dir_template);
    err_path_ = dir_ + "/stderr";
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (!raw) args.insert(args.begin(), QL_SANDBOX_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }

  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);  // only our own child, and only if a test left it running
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    std::remove(err_path_.c_str());
    rmdir(dir_.c_str());
  }

  // Standard output up to and including the first newline, waiting at most `seconds`.
  std::string ReadLine(int seconds = 30) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (line.empty() || line.back() != '\n') {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char c;
      if (read(out_, &c, 1) != 1) break;
      line += c;
    }
    return line;
  }

  // The exit status once the program ends, or 128 + signal.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void Signal(int sig) { kill(pid_, sig); }

  std::string Stderr() const {
    std::ifstream f(err_path_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string dir_;
  std::string err_path_;
};

// The port of a start line, or 0 when `line` is not one.
inline int PortOfStartLine(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+) )"))) return 0;
  return std::stoi(m[1]);
}

}  // namespace quaylock::sandbox
