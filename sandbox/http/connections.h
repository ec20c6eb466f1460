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
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "sandbox/routes/route.h"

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

// What the server keeps of one request in progress beside the library's records, passed
// from the library's first callback for it to its last (the log): when it began, and whether
// its answer was a simulated failure.
struct Exchange {
  std::chrono::steady_clock::time_point start;
  bool injected = false;
  std::string fault;  // the fault rule that took it
  // A simulated cut: nothing of the answer is written, and the connection is closed or reset
  // once the request is logged.
  Cut cut = Cut::None;
  // The body the handler answered, as the client reads it (the library may compress the
  // response's own copy for the wire before the log sees it): its first bytes, as many as
  // the log keeps, and its whole length. None for an answer the library made by itself.
  std::optional<std::string> answer;
  size_t answer_bytes = 0;
};

class ConnectionServer : public httplib::Server {
 public:
  explicit ConnectionServer(ConnectionLimits limits = {});
  ~ConnectionServer() override;

  // The exchange of `req`, a request this server is answering: made when its head has been
  // read, gone once it is answered. nullptr for a request whose head could not be read.
  Exchange* ExchangeOf(const httplib::Request& req);

 private:
  class Parked;
  class Workers;

  bool process_and_close_socket(socket_t sock) override;
  // Serves the requests that are ready on `sock`, then parks it or closes it.
  void Serve(socket_t sock);

  ConnectionLimits limits_;
  std::shared_ptr<Workers> workers_;
  std::unique_ptr<Parked> parked_;
  std::mutex exchanges_mu_;
  std::unordered_map<const httplib::Request*, Exchange*> exchanges_;
};

}  // namespace quaylock::sandbox
