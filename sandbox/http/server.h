#pragma once

// The sandbox's HTTP server: the router of router.h behind cpp-httplib, with the request log,
// request-id echo, simulated latency and failures. httplib stays out of this header.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "sandbox/log/request_log.h"
#include "sandbox/routes/networks.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

class Store;

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;                       // 0: any free port
  std::vector<std::string> api_keys;  // the platforms; at least one
  uint64_t seed = kDefaultSeed;
  int machines = kDefaultMachines;
  double fail_rate = 0;  // share of authorised requests answered 503, 0..1
  int latency_ms = 0;    // added to every request
  // Besides this machine, the peers the console and the operator endpoints answer
  // (--operator-from).
  std::vector<IpNetwork> operator_from;
  bool examples = true;  // seed what the help examples name (World::AddExamples)
  // The world's clock at start (--clock, or as the data file kept it); nullopt: real time.
  std::optional<ClockSetting> clock;
  AutopilotSettings autopilot;  // --autopilot
  // With --data: the store every change goes to, the world it holds (instead of one made
  // from the seed) and its request log, oldest first. The store must outlive the server.
  Store* store = nullptr;
  std::optional<WorldState> world;
  std::vector<LoggedRequest> requests;
};

// Unix seconds from the system clock.
int64_t SystemClock();

class Server {
 public:
  // `real` gives real time, which the world's clock follows unless options.clock stops it;
  // `log` receives one line per request, nullptr for none.
  Server(ServerOptions options, WorldClock::Source real, base::Output* log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; returns the port, which is the free one chosen for port 0.
  Result<int> Bind();

  // Accepts and answers requests until Stop; call after Bind, on any thread.
  Result<> Serve();

  // Makes Serve return, now or as soon as it starts; safe from any thread. A server must
  // not be destroyed while Serve is still running.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quaylock::sandbox
