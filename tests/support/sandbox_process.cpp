#include "support/sandbox_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

extern char** environ;

namespace testing_support {

SandboxProcess::SandboxProcess(const std::vector<std::string>& extra_args) {
#ifndef QL_SANDBOX_BINARY
  throw std::runtime_error("quaylock-sandbox is not part of this build");
#else
  std::vector<std::string> args{QL_SANDBOX_BINARY, "--listen", "127.0.0.1:0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start quaylock-sandbox");
  }

  // The start line: "quaylock-sandbox listening on http://HOST:PORT api-key KEY".
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  static const std::regex kStart(R"(quaylock-sandbox listening on (http://\S+) api-key (\S+)\n)");
  std::smatch m;
  if (!std::regex_match(line, m, kStart)) {
    this->~SandboxProcess();
    throw std::runtime_error("unexpected start line from quaylock-sandbox: " + line);
  }
  url_ = m[1];
  api_key_ = m[2];
#endif
}

SandboxProcess::~SandboxProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace testing_support
