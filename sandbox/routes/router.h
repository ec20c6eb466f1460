#pragma once

// The one way into the sandbox: the API and the console on one route table (router.cpp),
// behind their gates (the API key, the fault rules and simulated trouble; the console's peer,
// Host and same-page checks). The server hands every request here.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/log/request_log.h"
#include "sandbox/routes/networks.h"
#include "sandbox/routes/route.h"
#include "sandbox/routes/faults.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

class Router {
 public:
  // `api_keys` are the platforms' keys; each one sees only its own reservations. `seed` makes
  // the simulated failures' draws repeatable. The console and the operator endpoints answer this
  // machine and the peers in `operator_from`.
  Router(World& world, std::vector<std::string> api_keys, uint64_t seed,
         std::vector<IpNetwork> operator_from = {});

  // The answer to any request; safe to call from several threads at once.
  Reply Handle(const Request& req);
  // Runs what has fallen due on the world's running clock, with no request to bring the world
  // to the present, and returns once that is committed; nothing on a clock that stands still,
  // which only POST /_sandbox/clock moves. Safe beside Handle.
  void RunDue();

  // What the server logs into, for the console to show.
  RequestLog& requests() { return requests_; }
  // The fault rules and the standing trouble; set them before serving, or through
  // /_sandbox/faults and /_sandbox/settings while it serves.
  Faults& faults() { return faults_; }

 private:
  // `delayed_by` receives the id of a rule that only delayed the request.
  Result<Reply> Dispatch(const Request& req, std::unique_lock<std::mutex>& lock,
                         std::string& delayed_by);
  // With a store, waits (outside the world's lock, which `lock` holds) for the commit of
  // everything the world has queued so far; after a failed one, the world returns to the file.
  Result<> AwaitCommit(std::unique_lock<std::mutex>& lock);
  // The API's gate: after it the world's lock is held, unless it replies: its reply, if any,
  // is a simulated failure.
  Result<std::optional<Reply>> OpenApi(const Request& req, std::unique_lock<std::mutex>& lock,
                                       std::string& delayed_by);

  World& world_;
  std::vector<std::string> keys_;
  std::vector<IpNetwork> operator_from_;
  std::mutex mu_;  // guards world_
  RequestLog requests_;
  Faults faults_;
};

}  // namespace quaylock::sandbox
