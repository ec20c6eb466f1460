// quaylock-sandbox against clients that misbehave: senders a byte a second, clients that
// vanish, bodies too large, garbled request lines and thousands of idle kept-alive
// connections. Every load is bounded in count and time; traffic goes to 127.0.0.1 only.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/net.h"
#include "support/sandbox_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::ConnectLoopback;
using testing_support::ReadToEnd;
using testing_support::SendAll;
using testing_support::SandboxProcess;

constexpr const char* kKey = "hostile-key-123";

std::string Get(const std::string& target, const std::string& connection = "close") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: " + kKey +
         "\r\nConnection: " + connection + "\r\n\r\n";
}

std::string Post(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-API-Key: " + kKey +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

struct Answer {
  int status = 0;  // 0: no answer within the limit
  std::string text;
  double ms = 0;
};

// One request on a new connection, the answer read to its end.
Answer Ask(int port, const std::string& request,
           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  Answer a;
  const auto t0 = Clock::now();
  int fd = ConnectLoopback(port);
  if (fd < 0) return a;
  if (SendAll(fd, request)) a.text = ReadToEnd(fd, limit);
  ::close(fd);
  a.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (a.text.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(a.text.substr(9, 3));
  return a;
}

long ResidentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (in >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
  }
  return -1;
}

int OpenDescriptors(int pid) {
  const auto dir = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  return static_cast<int>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Descriptors come back once the sandbox has noticed every closed connection.
int DescriptorsSettled(int pid, int baseline) {
  int n = OpenDescriptors(pid);
  for (int i = 0; i < 100 && n > baseline; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    n = OpenDescriptors(pid);
  }
  return n;
}

// Thousands of connections need more descriptors than the usual soft limit; the sandbox
// started afterwards inherits the raised limit.
int RaiseDescriptorLimit() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  return static_cast<int>(r.rlim_cur);
}

// AddressSanitizer (the dev build) keeps freed memory in a quarantine of up to 256 MiB and
// returns free pages every 5 s, which would hide whether the sandbox gives memory back.
// Other builds ignore the variable.
int NoQuarantine() {
  const char* old = std::getenv("ASAN_OPTIONS");
  std::string options = old != nullptr ? std::string(old) + ":" : "";
  options += "quarantine_size_mb=0:release_to_os_interval_ms=100";
  return setenv("ASAN_OPTIONS", options.c_str(), 1);
}

class HostileClients : public ::testing::Test {
 protected:
  HostileClients()
      : fd_limit_(RaiseDescriptorLimit()),
        no_quarantine_(NoQuarantine()),
        sandbox_({"--api-key", kKey, "--seed", "7"}) {}

  int pid() { return sandbox_.process().pid(); }
  Answer Machine() { return Ask(sandbox_.port(), Get("/api/delivery/external/v1/machines/m-12345")); }

  // A reservation made before the load, to read back after it.
  std::string Reserve(const std::string& order) {
    Answer a = Ask(sandbox_.port(),
                   Post("/api/delivery/external/v1/reservations",
                        R"({"machine_id":"m-12345","platform_order_id":")" + order +
                            R"(","packaging":{"width":100,"height":100,"depth":100,"weight":500}})"));
    EXPECT_EQ(a.status, 201) << a.text;
    const std::string tag = "\"reservation_id\":\"";
    size_t at = a.text.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    return a.text.substr(at, a.text.find('"', at) - at);
  }

  void ExpectStillThere(const std::string& id) {
    Answer a = Ask(sandbox_.port(), Get("/api/delivery/external/v1/reservations/" + id));
    EXPECT_EQ(a.status, 200) << a.text;
    EXPECT_NE(a.text.find(id), std::string::npos);
  }

  int fd_limit_;
  int no_quarantine_;
  SandboxProcess sandbox_;
};

TEST_F(HostileClients, SendersAByteASecondDoNotHoldUpOthers) {
  const std::string request = Get("/api/delivery/external/v1/machines/m-12345");
  std::vector<int> slow;
  for (int i = 0; i < 200; ++i) {
    int fd = ConnectLoopback(sandbox_.port());
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  // Four seconds of one byte a second on each slow connection; a normal client asks
  // between the bytes.
  std::vector<double> ms;
  for (size_t byte = 0; byte < 4; ++byte) {
    const auto next = Clock::now() + std::chrono::seconds(1);
    for (int fd : slow) SendAll(fd, request.substr(byte, 1));
    for (int k = 0; k < 3; ++k) {
      Answer a = Machine();
      EXPECT_EQ(a.status, 200) << "while 200 clients send slowly: " << a.text.substr(0, 200);
      ms.push_back(a.ms);
    }
    std::this_thread::sleep_until(next);
  }
  for (int fd : slow) ::close(fd);
  std::sort(ms.begin(), ms.end());
  std::cout << "answer times beside 200 slow senders: median " << ms[ms.size() / 2]
            << " ms, slowest " << ms.back() << " ms\n";
  // Held workers left it with no answer at all (10 s) beside them; the bounds here are wide,
  // for a loaded test machine and a sanitizer build: the figure itself (well under 100 ms) is
  // measured and recorded in docs/reliability.md.
  EXPECT_LT(ms[ms.size() / 2], 1000.0) << "median answer time while 200 clients send slowly";
  EXPECT_LT(ms.back(), 3000.0) << "slowest answer while 200 clients send slowly";
}

TEST_F(HostileClients, ClientsThatVanishLeaveNothingBehind) {
  const std::string id = Reserve("order-vanish");
  Machine();
  const int fds = OpenDescriptors(pid());
  const std::string request = Get("/api/delivery/external/v1/machines/m-12345");
  for (int i = 0; i < 100; ++i) {
    int fd = ConnectLoopback(sandbox_.port());
    ASSERT_GE(fd, 0);
    if (i % 2 == 0) {
      // Mid-request: half a request line, then gone.
      SendAll(fd, request.substr(0, 20));
    } else {
      // Mid-answer: a whole request, then a reset instead of reading the answer.
      SendAll(fd, Get("/api/delivery/external/v1/reservations?page_size=1000"));
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
  }
  EXPECT_EQ(Machine().status, 200);
  EXPECT_LE(DescriptorsSettled(pid(), fds), fds);
  ExpectStillThere(id);
}

TEST_F(HostileClients, RefusesOversizedAndGarbledRequests) {
  // The head announces more than the sandbox accepts; it answers before any body is sent.
  Answer big = Ask(sandbox_.port(),
                   "POST /api/delivery/external/v1/reservations HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "X-API-Key: " + std::string(kKey) +
                   "\r\nContent-Type: application/json\r\nContent-Length: 2097152\r\n"
                   "Connection: close\r\n\r\n");
  EXPECT_EQ(big.status, 413) << big.text;
  EXPECT_NE(big.text.find(R"("status_code":413)"), std::string::npos) << big.text;

  Answer garbled = Ask(sandbox_.port(), "GARBAGE\r\n\r\n");
  EXPECT_EQ(garbled.status, 400) << garbled.text;
  EXPECT_NE(garbled.text.find(R"("status_code":400)"), std::string::npos) << garbled.text;
  EXPECT_EQ(Machine().status, 200);
}

// Each connection asks once, keeps alive, reads its answer and then says nothing; while they
// all stay open a newcomer asks. Returns the newcomer's answer time, or -1 when something
// failed (the failures say what).
double IdleCrowd(int port, int count, int pid, long* rss_beside) {
  const std::string request = Get("/api/delivery/external/v1/machines/m-12345", "keep-alive");
  std::vector<int> idle;
  for (int i = 0; i < count; ++i) {
    int fd = ConnectLoopback(port);
    EXPECT_GE(fd, 0) << "connection " << i;
    if (fd < 0) break;
    SendAll(fd, request);
    idle.push_back(fd);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  int answered = 0;
  for (int fd : idle) {
    char buf[8192];
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) == 1 &&
        ::recv(fd, buf, sizeof buf, 0) > 0) {
      ++answered;
    }
  }
  Answer newcomer = Ask(port, Get("/api/delivery/external/v1/machines/m-12345"));
  *rss_beside = ResidentKiB(pid);
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(answered, count) << "answered within 20 s";
  EXPECT_EQ(newcomer.status, 200);
  return newcomer.status == 200 ? newcomer.ms : -1;
}

TEST_F(HostileClients, ThousandsOfIdleConnections) {
  constexpr int kIdle = 2000;
  ASSERT_GT(fd_limit_, kIdle + 100) << "ulimit -n is too small for this case";
  const std::string id = Reserve("order-idle");
  Machine();
  const int fds = OpenDescriptors(pid());
  std::vector<long> rss{ResidentKiB(pid())};
  // Two crowds, one after the other: the second must find everything the first took given
  // back or ready for reuse, so memory does not grow with the crowds that came and went.
  for (int round = 0; round < 2; ++round) {
    long beside = 0;
    const double ms = IdleCrowd(sandbox_.port(), kIdle, pid(), &beside);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 3000.0) << "answer time beside " << kIdle << " idle connections";
    EXPECT_LE(DescriptorsSettled(pid(), fds), fds);
    rss.push_back(beside);
    std::cout << "round " << round + 1 << ": newcomer " << ms << " ms, resident KiB beside the "
              << "crowd " << beside << "\n";
  }
  std::this_thread::sleep_for(std::chrono::seconds(4));  // the crowd's workers end
  Machine();
  rss.push_back(ResidentKiB(pid()));
  std::cout << "resident KiB: before " << rss[0] << ", beside crowd 1 " << rss[1]
            << ", beside crowd 2 " << rss[2] << ", after " << rss[3] << "\n";
  // The request log keeps growing a little with the requests; 2000 of them take far less.
  EXPECT_LT(rss[2] - rss[1], 16 * 1024) << "the second crowd took more memory than the first";
  ExpectStillThere(id);
}

}  // namespace
