// bench/sandbox_webhooks: the receiver the sandbox delivers to, as cheap as a receiver can be,
// so that what the benchmark measures is the sandbox: a thread per kept-alive connection, a
// read of what came, and a 204 written for every POST in it, counted; GET /count answers the
// count so far. Prints "listening on PORT" once it listens on 127.0.0.1 (a free port unless
// given). It reads HTTP/1.1 requests with a Content-Length or none, as the sandbox and curl
// send them, and nothing more.
//
//   webhook_sink [PORT]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::atomic<long> posts{0};

// The value of the Content-Length header in `head`, 0 without one.
size_t ContentLength(std::string_view head) {
  constexpr std::string_view kName = "\r\ncontent-length:";
  for (size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    if (head.size() - at >= kName.size() && strncasecmp(head.data() + at, kName.data(), kName.size()) == 0) {
      return std::strtoul(std::string(head.substr(at + kName.size(), 24)).c_str(), nullptr, 10);
    }
  }
  return 0;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Answers the requests of one connection until the peer closes it.
void Serve(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string in;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    std::string out;  // every answer this read completes, in one write
    for (;;) {
      const size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) break;
      const size_t whole = end + 4 + ContentLength(std::string_view(in).substr(0, end + 2));
      if (in.size() < whole) break;
      if (in.starts_with("GET /count")) {
        const std::string count = std::to_string(posts.load()) + "\n";
        out += "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(count.size()) + "\r\n\r\n" + count;
      } else {
        posts.fetch_add(1, std::memory_order_relaxed);
        out += "HTTP/1.1 204 No Content\r\n\r\n";
      }
      in.erase(0, whole);
    }
    if (!out.empty() && !WriteAll(fd, out)) break;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 128) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "webhook_sink: cannot listen\n");
    return 1;
  }
  std::printf("listening on %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) std::thread(Serve, fd).detach();
  }
}
