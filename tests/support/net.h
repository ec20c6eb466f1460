#pragma once

// Small socket helpers for the loopback test servers: a listener on 127.0.0.1 that serves
// each connection on its own thread, and reads that give up as soon as the server stops.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace testing_support {

// One accepted (or outgoing) connection. Every blocking call also wakes up when the owning
// listener stops, so servers shut down promptly even while a client holds a connection.
class Conn {
 public:
  Conn(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  int fd() const { return fd_; }

  // Appends what arrives to `buf`; false on end of stream, error or stop.
  bool ReadSome(std::string& buf);
  // Reads until `buf` holds "\r\n\r\n"; returns the head (with it) and leaves the rest in
  // `buf`. nullopt on end of stream, error or stop.
  std::optional<std::string> ReadHead(std::string& buf);
  // Makes `buf` hold at least `n` bytes; false if the stream ends first.
  bool Fill(std::string& buf, size_t n);
  // Writes all of `data`; false on error.
  bool WriteAll(std::string_view data);
  // Waits `d` unless the listener stops first; false when stopping.
  bool Wait(std::chrono::milliseconds d);
  // Copies bytes both ways between this connection and `other` until either side closes.
  void Relay(Conn& other);

 private:
  int fd_;
  int stop_fd_;
};

// Where a listener binds: 127.0.0.1 and a port chosen by the system unless set (a receiver
// that comes back on its old port, or one on another address of a test's own namespace).
struct ListenAt {
  std::string address = "127.0.0.1";  // an IPv4 address
  int port = 0;
};

// A TCP listener on 127.0.0.1 (or `at`) with a port chosen by the system (or `at`'s).
class LoopbackListener {
 public:
  // `serve` runs on its own thread per connection; the listener closes the socket after.
  // Throws std::runtime_error when it cannot listen there.
  explicit LoopbackListener(std::function<void(Conn&)> serve, const ListenAt& at = {});
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }
  // Stops accepting, wakes every connection thread and joins them. Idempotent.
  void Stop();
  // Readable once Stop has begun; for Conn objects made by `serve` itself.
  int stop_fd() const { return stop_pipe_[0]; }

 private:
  void AcceptLoop();

  std::function<void(Conn&)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Worker> workers_;
};

// A connected socket to 127.0.0.1:`port`, or -1.
int ConnectLoopback(int port);

// Writes all of `data` to the socket; false when the peer is gone.
bool SendAll(int fd, std::string_view data);

// Reads until the peer closes or `limit` passes: the whole answer of a "close" request.
std::string ReadToEnd(int fd, std::chrono::milliseconds limit);

// `raw` bytes sent on a new connection to 127.0.0.1:`port`, and all that came back before the
// server closed it (or `limit` passed); "" when nothing could be sent.
std::string RawExchange(int port, std::string_view raw,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

// A port on 127.0.0.1 that was free a moment ago (for programs that need a port number
// before they listen, such as nginx).
int FreeLoopbackPort();

// Finds an executable by name in PATH and the usual system folders; "" when absent.
std::string FindProgram(const std::string& name);

}  // namespace testing_support
