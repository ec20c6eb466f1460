// The floor under any HTTP client: a plain socket client, linked statically, that sends one
// GET to 127.0.0.1 and copies the answer's body to standard output. bench/compare times it
// beside quaylock's plain-HTTP run.
//
//   socket_get PORT PATH [HEADER...]

#include <unistd.h>

#include <cstring>
#include <string>

#include "loopback_connect.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] +
                        "\r\nConnection: close\r\n";
  for (int i = 3; i < argc; ++i) request += std::string(argv[i]) + "\r\n";
  request += "\r\n";

  const int fd = ConnectLoopback(argv[1]);
  if (fd < 0) return 1;
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return 1;

  // Everything up to the end of the header block is dropped; the rest is the body.
  std::string answer;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  const size_t body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return 1;
  const std::string_view out = std::string_view(answer).substr(body + 4);
  return ::write(1, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
}
