/*
 * Starts a program with fork and execve, connects its standard streams and follows it to its end.
 * The constructor learns over a close-on-exec pipe whether exec worked, so a program that cannot
 * be run shows up as an exception and not as an early exit. pid_ is the state the methods share:
 * it is positive until Running or Wait has reaped the child, then -1, with the result kept in
 * status_.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Setting the descriptor to -1 makes a second close do nothing, so clean-up paths may overlap.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Exit code 3 stays 3; an end by SIGKILL, signal 9, becomes 137.
int Decode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ChildOptions OutputTo(const std::string& path) {
  ChildOptions options;
  options.out = options.err = Sink::kFile;
  options.file = path;
  return options;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  // Everything the child needs is made here: between fork and exec it may only make system
  // calls, since another thread of the test may hold the allocator's lock.
  std::vector<std::string> args = argv;
  // These pointers lead into the strings of `args`, which must not change from here to exec.
  std::vector<char*> arg_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  std::vector<std::string> env = options.env.value_or(std::vector<std::string>{});
  std::vector<char*> env_ptrs;
  for (std::string& e : env) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  // An env that is set but empty gives the child no variables at all; only nullopt passes on ours.
  char** envp = options.env ? env_ptrs.data() : environ;

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, failed[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err, failed}) CloseFd(p[0]), CloseFd(p[1]);
  };
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const bool to_file = options.out == Sink::kFile || options.err == Sink::kFile;
  const int file_fd =
      to_file ? ::open(options.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
  // After a failure the remaining pipes are not made, so errno still tells the reason when
  // fork_errno copies it.
  bool ok = null_fd >= 0 && (!to_file || file_fd >= 0) && ::pipe2(failed, O_CLOEXEC) == 0;
  if (ok && options.pipe_stdin) ok = ::pipe2(in, O_CLOEXEC) == 0;
  if (ok && options.out == Sink::kPipe) ok = ::pipe2(out, O_CLOEXEC) == 0;
  if (ok && options.err == Sink::kPipe) ok = ::pipe2(err, O_CLOEXEC) == 0;
  auto target = [&](Sink sink, int pipe_write_end) {
    return sink == Sink::kPipe ? pipe_write_end : sink == Sink::kFile ? file_fd : null_fd;
  };
  const int child_in = options.pipe_stdin ? in[0] : null_fd;
  const int child_out = target(options.out, out[1]);
  const int child_err = target(options.err, err[1]);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const pid_t parent = ::getpid();

  const pid_t pid = ok ? ::fork() : -1;
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // kept across exec
    // If the parent ended before prctl took effect, its death signal would never come, so the
    // child leaves by itself.
    if (::getppid() != parent) ::_exit(127);
    // dup2 clears close-on-exec on the copies, and only on them.
    if (::dup2(child_in, 0) < 0 || ::dup2(child_out, 1) < 0 || ::dup2(child_err, 2) < 0 ||
        (cwd != nullptr && ::chdir(cwd) != 0)) {
      const int e = errno;
      (void)!::write(failed[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execve(arg_ptrs[0], arg_ptrs.data(), envp);
    const int e = errno;
    (void)!::write(failed[1], &e, sizeof e);
    ::_exit(127);
  }
  // Saved before the closes below can change errno.
  const int fork_errno = errno;
  if (null_fd >= 0) ::close(null_fd);
  if (file_fd >= 0) ::close(file_fd);
  // The child's ends must be closed here too: while this process held a write end, reading that
  // pipe would never reach the end of the stream, and the read of failed[0] below would hang.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  CloseFd(failed[1]);
  if (pid < 0) {
    close_all();
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(fork_errno));
  }
  pid_ = pid;
  // The error pipe closes at exec; a number on it means exec or the set-up failed.
  int child_errno = 0;
  ssize_t n;
  do n = ::read(failed[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  CloseFd(failed[0]);
  if (n == sizeof child_errno) {
    // Reaps the failed child here, since the destructor does not run when a constructor throws.
    Wait();
    close_all();
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(child_errno));
  }
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

ChildProcess::~ChildProcess() {
  // The pipes are closed only after the child has ended, so it gets no SIGPIPE from them while
  // shutting down.
  Stop();
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
}

void ChildProcess::CloseStdin() { CloseFd(in_); }

std::string ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = Clock::now() + timeout;
  // Without an output pipe this returns an empty string at once.
  while (out_ >= 0 && (line.empty() || line.back() != '\n')) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{out_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c;  // one byte at a time: what follows the line stays in the pipe
    if (::read(out_, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs and its pid once it has been reaped.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  status_ = Decode(status);
  pid_ = -1;
  return false;
}

void ChildProcess::Signal(int sig) {
  // The check matters: kill with -1 would signal every process it may reach.
  if (pid_ > 0) ::kill(pid_, sig);
}

int ChildProcess::Wait() {
  // Once the child is reaped, further calls return the stored status.
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = Decode(status);
    pid_ = -1;
  }
  return status_;
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  // Running comes before the deadline check, so a child that has ended gives its status even with
  // a timeout of zero.
  for (const auto deadline = Clock::now() + timeout; Running();) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return;
  Signal(SIGTERM);
  if (WaitFor(grace)) return;
  Signal(SIGKILL);
  Wait();
}

}  // namespace testing_support
