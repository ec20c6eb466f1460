#include "support/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Waits until `fd` is readable (true) or the stop pipe is (false).
bool WaitReadable(int fd, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // With a negative stop_fd only the first entry is polled.
    int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Stopping is checked first, so it wins over data that is waiting too. Any event on fd counts
    // as readable, hang-ups and errors included, and the recv that follows tells them apart.
    if (stop_fd >= 0 && fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

// False means stopped, end of stream or an error alike; buf is then unchanged.
bool Conn::ReadSome(std::string& buf) {
  if (!WaitReadable(fd_, stop_fd_)) return false;
  char chunk[16384];
  for (;;) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

// The head includes its blank line. What was read after it, such as the start of a body, stays in
// buf; on nullopt the incomplete head stays there.
std::optional<std::string> Conn::ReadHead(std::string& buf) {
  for (;;) {
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = buf.substr(0, end + 4);
      buf.erase(0, end + 4);
      return head;
    }
    if (!ReadSome(buf)) return std::nullopt;
  }
}

// buf may end up with more than n bytes, as ReadSome takes what has arrived.
bool Conn::Fill(std::string& buf, size_t n) {
  while (buf.size() < n) {
    if (!ReadSome(buf)) return false;
  }
  return true;
}

bool Conn::WriteAll(std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a peer that has closed gives an error here, where SIGPIPE would end the
    // test program.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// True when the full time has passed, false when the listener stopped first. The time left is
// worked out anew each round, so an interrupted poll does not lengthen the wait.
bool Conn::Wait(std::chrono::milliseconds d) {
  auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return true;
    pollfd p{stop_fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return false;
  }
}

// Copies bytes both ways until one side ends, a write fails or the listener stops.
void Conn::Relay(Conn& other) {
  char chunk[16384];
  for (;;) {
    pollfd fds[3] = {{fd_, POLLIN, 0}, {other.fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int n = ::poll(fds, 3, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      Conn& from = i == 0 ? *this : other;
      Conn& to = i == 0 ? other : *this;
      ssize_t r = ::recv(from.fd_, chunk, sizeof chunk, 0);
      if (r <= 0) {
        // Pass the end of stream on and drain what the other side still sends.
        ::shutdown(to.fd_, SHUT_WR);
        std::string rest;
        // ReadSome appends, so `rest` is emptied after each write to avoid sending bytes twice. It
        // also watches the stop pipe, which keeps this loop from holding up Stop.
        while (to.ReadSome(rest)) {
          if (!from.WriteAll(rest)) break;
          rest.clear();
        }
        return;
      }
      if (!to.WriteAll(std::string_view(chunk, static_cast<size_t>(r)))) return;
    }
  }
}

LoopbackListener::LoopbackListener(std::function<void(Conn&)> serve, const ListenAt& at)
    : serve_(std::move(serve)) {
  sockaddr_in addr = Loopback(at.port);
  if (::inet_pton(AF_INET, at.address.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + at.address);
  }
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    throw std::runtime_error("cannot listen on " + at.address + ":" + std::to_string(at.port) + ": " + why);
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackListener::~LoopbackListener() {
  Stop();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void LoopbackListener::AcceptLoop() {
  for (;;) {
    if (!WaitReadable(listen_fd_, stop_pipe_[0])) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(mu_);
    // Join the threads of connections that have ended, so a long test does not pile up.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    Worker& w = workers_.emplace_back();
    w.thread = std::thread([this, fd, &w] {
      Conn conn(fd, stop_pipe_[0]);
      serve_(conn);
      ::close(fd);
      w.done = true;
    });
  }
}

void LoopbackListener::Stop() {
  // Only the first call does the work, so an explicit Stop and the one in the destructor can both
  // happen.
  if (stopped_.exchange(true)) return;
  char b = 1;
  (void)!::write(stop_pipe_[1], &b, 1);
  // The acceptor is joined before the workers, so no new ones can be added while they are being
  // joined. The workers never take mu_, so holding it during the joins cannot block them.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& w : workers_) w.thread.join();
  workers_.clear();
}

int ConnectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// `limit` covers the whole read. What had come by then is returned, whether the stream ended,
// failed or ran out of time.
std::string ReadToEnd(int fd, std::chrono::milliseconds limit) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now())
                    .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A failed connection or send gives an empty string, just like a server that answers nothing.
std::string RawExchange(int port, std::string_view raw, std::chrono::milliseconds limit) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  std::string answer;
  if (SendAll(fd, raw)) answer = ReadToEnd(fd, limit);
  ::close(fd);
  return answer;
}

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string FindProgram(const std::string& name) {
  std::string dirs = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  // PATH is searched first; the fixed directories still find programs when PATH is short or unset.
  if (const char* path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      struct stat st;
      // Directories can pass the X_OK test as well, hence the check for a regular file.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "";
}

}  // namespace testing_support
