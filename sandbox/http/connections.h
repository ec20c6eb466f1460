#pragma once

// How the sandbox's HTTP server spends its threads. cpp-httplib serves each connection on one
// worker from its first byte to its close, and waits for a kept-alive connection's next
// request by polling it every few milliseconds, so a fixed pool is held by a few hundred
// slow or idle clients while newcomers queue, and each idle connection costs CPU.
// ConnectionServer keeps the library's request handling and changes only that: a connection
// holds a worker while a request is being read, handled and answered; between requests it
// waits in one epoll set, costing no thread; workers grow with the requests in progress.

#include <httplib.h>

#include <chrono>
#include <memory>

namespace quaylock::sandbox {

struct ConnectionLimits {
  // A connection silent this long between requests (or before its first) is closed.
  std::chrono::milliseconds idle{2000};
  // A request must arrive whole this long after its first byte: a client sending a byte a
  // second holds a worker no longer than that.
  std::chrono::milliseconds request{30000};
  // Requests in progress at once; beyond that they wait for a worker.
  int max_workers = 4096;
};

class ConnectionServer : public httplib::Server {
 public:
  explicit ConnectionServer(ConnectionLimits limits = {});
  ~ConnectionServer() override;

 private:
  class Parked;
  class Workers;

  bool process_and_close_socket(socket_t sock) override;
  // Serves the requests that are ready on `sock`, then parks it or closes it.
  void Serve(socket_t sock);

  ConnectionLimits limits_;
  std::shared_ptr<Workers> workers_;
  std::unique_ptr<Parked> parked_;
};

}  // namespace quaylock::sandbox
