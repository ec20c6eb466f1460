#include "support/process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/net.h"

extern char** environ;

namespace testing_support {
namespace {

std::vector<std::string>& TempDirs() {
  static auto* dirs = new std::vector<std::string>;  // outlives the atexit cleanup
  return *dirs;
}

void RemoveTempDirs() {
  for (const auto& d : TempDirs()) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

bool Dropped(const std::string& name) {
  static const char* const kDropped[] = {"http_proxy", "https_proxy", "no_proxy", "all_proxy",
                                          "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY",
                                          "SSL_CERT_FILE", "SSL_CERT_DIR"};
  if (name.rfind("DELIVERY_", 0) == 0) return true;
  for (const char* d : kDropped)
    if (name == d) return true;
  return false;
}

}  // namespace

// QL_PROGRAM puts another build of the program under test (build/windows-release/quaylock.exe).
std::string QuaylockPath() {
  const char* program = std::getenv("QL_PROGRAM");
  return program != nullptr && *program != '\0' ? program : QL_BINARY;
}
std::string TestDataDir() { return QL_TEST_DATA_DIR; }

bool AnotherBuildsProgram() { return QuaylockPath() != QL_BINARY; }
bool WindowsProgram() { return QuaylockPath().ends_with(".exe"); }

std::vector<std::string> LaunchCommand(const char* launcher_var, const std::string& program) {
  const char* launcher = std::getenv(launcher_var);
  if (launcher == nullptr || *launcher == '\0') return {program};
  return {launcher, program};
}

std::string QuaylockPathDir() {
  const std::vector<std::string> command = LaunchCommand("QL_LAUNCHER", QuaylockPath());
  if (command.size() == 1) return command[0].substr(0, command[0].rfind('/'));
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/quaylock", "#!/bin/sh\nexec '" + command[0] + "' '" + command[1] + "' \"$@\"\n");
  std::filesystem::permissions(dir + "/quaylock", std::filesystem::perms::owner_all);
  return dir;
}

std::string MakeTempDir() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(RemoveTempDirs); });
  std::string tmpl = (std::filesystem::temp_directory_path() / "quaylock-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  TempDirs().push_back(tmpl);
  return tmpl;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::optional<std::string> BackgroundServer::Start(const std::vector<std::string>& args,
                                                   const std::string& out_path, int port) {
  Stop();
  try {
    child_ = std::make_unique<ChildProcess>(args, OutputTo(out_path));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < deadline;) {
    if (!child_->Running()) {
      child_.reset();
      return "exited";
    }
    int fd = ConnectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  return "did not start listening";
}

void BackgroundServer::Stop() { child_.reset(); }

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string name = kv.substr(0, eq);
    if (!Dropped(name)) env[name] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    if (v) env[k] = *v; else env.erase(k);
  }
  ChildOptions child_options;
  child_options.env.emplace();
  child_options.cwd = options.cwd.empty() ? MakeTempDir() : options.cwd;
  child_options.pipe_stdin = true;
  child_options.out = child_options.err = Sink::kPipe;
  for (const auto& [k, v] : env) child_options.env->push_back(k + "=" + v);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, child_options);

  // Feed standard input, then collect both outputs until the child closes them.
  signal(SIGPIPE, SIG_IGN);
  std::string_view pending = options.stdin_data;
  if (pending.empty()) child.CloseStdin();
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool killed = false;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {child.stdout_fd(), POLLIN, 0};
    if (err_open) fds[n++] = {child.stderr_fd(), POLLIN, 0};
    if (child.stdin_fd() >= 0) fds[n++] = {child.stdin_fd(), POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 && !killed) { child.Signal(SIGKILL); killed = true; }
    int pr = ::poll(fds, n, left > 0 ? static_cast<int>(std::min<long long>(left, 1000)) : 100);
    if (pr < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == child.stdin_fd()) {
        ssize_t w = ::write(fds[i].fd, pending.data(), pending.size());
        if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
        if (w < 0 || pending.empty()) child.CloseStdin();
        continue;
      }
      const bool is_out = fds[i].fd == child.stdout_fd();
      char buf[65536];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (is_out ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else {
        (is_out ? out_open : err_open) = false;
      }
    }
  }
  child.CloseStdin();
  result.status = child.Wait();
  return result;
}

RunResult RunQuaylock(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> command = LaunchCommand("QL_LAUNCHER", QuaylockPath());
  command.insert(command.end(), args.begin(), args.end());
  return Run(command[0], std::vector<std::string>(command.begin() + 1, command.end()), options);
}

}  // namespace testing_support
