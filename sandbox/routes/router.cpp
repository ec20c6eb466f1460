#include "sandbox/routes/router.h"

#include <chrono>
#include <thread>

#include "sandbox/routes/api.h"
#include "sandbox/routes/console_routes.h"
#include "sandbox/world/store.h"

namespace quaylock::sandbox {
namespace {

using Needs::FreshWorld;
using Needs::Nothing;

// Every route of the sandbox. For a path that several patterns fit, the first one decides;
// routes of the same pattern differ by method. API patterns follow base::kAPIPrefix + "/", the
// console's follow "/".
constexpr Route kRoutes[] = {
    {Area::Api, "POST", "echo", Needs::World, api::Echo},
    {Area::Api, "POST", "maintenances", Needs::World, api::RequestMaintenance},
    {Area::Api, "GET", "reservations", Needs::World, api::ListReservations},
    {Area::Api, "POST", "reservations", Needs::World, api::CreateReservation},
    {Area::Api, "POST", "machines/search", Needs::World, api::SearchMachines},
    {Area::Api, "GET", "machines/*", Needs::World, api::GetMachine},
    {Area::Api, "GET", "reservations/*", Needs::World, api::GetReservation},
    {Area::Api, "POST", "reservations/*/dropoffs", Needs::World, api::Dropoff},
    {Area::Api, "POST", "reservations/*/pickups", Needs::World, api::Pickup},
    {Area::Api, "POST", "reservations/*/deletes", Needs::World, api::Cancel},
    {Area::Api, "POST", "reservations/*/abandons", Needs::World, api::Abandon},
    {Area::Api, "POST", "reservations/*/open-door", Needs::World, api::OpenDoor},

    {Area::Console, "*", "", Nothing, console::Page},
    {Area::Console, "GET", "_sandbox/console.js", Nothing, console::Script},
    {Area::Console, "GET", "_sandbox/console.css", Nothing, console::Style},
    {Area::Console, "GET", "openapi.json", Nothing, console::OpenApi},
    {Area::Console, "GET", "_sandbox/machines", FreshWorld, console::ListMachines},
    {Area::Console, "GET", "_sandbox/machines/*", FreshWorld, console::ShowMachine},
    {Area::Console, "POST", "_sandbox/machines/*/status", FreshWorld, console::SetMachineStatus},
    {Area::Console, "POST", "_sandbox/machines/*/keypad", Needs::World, console::Keypad},
    {Area::Console, "POST", "_sandbox/machines/*/cells/*/block", FreshWorld, console::BlockCell},
    {Area::Console, "POST", "_sandbox/machines/*/cells/*/free", FreshWorld, console::FreeCell},
    {Area::Console, "GET", "_sandbox/reservations", FreshWorld, console::ListReservations},
    {Area::Console, "POST", "_sandbox/reservations/*/expire-grace", FreshWorld,
     console::EndGracePeriod},
    {Area::Console, "GET", "_sandbox/clock", Needs::World, console::ShowClock},
    {Area::Console, "POST", "_sandbox/clock", Needs::World, console::AdvanceClock},
    {Area::Console, "GET", "_sandbox/requests", Nothing, console::ListRequests},
    {Area::Console, "DELETE", "_sandbox/requests", Nothing, console::ClearRequests},
    {Area::Console, "POST", "_sandbox/reset", Needs::World, console::ResetWorld},
    {Area::Console, "GET", "_sandbox/settings", Nothing, console::ShowSettings},
    {Area::Console, "GET", "_sandbox/health", Needs::World, console::Health},
    {Area::Console, "POST", "_sandbox/settings", Nothing, console::ChangeSettings},
    {Area::Console, "GET", "_sandbox/faults", Nothing, console::ListFaults},
    {Area::Console, "POST", "_sandbox/faults", Nothing, console::AddFault},
    {Area::Console, "DELETE", "_sandbox/faults", Nothing, console::ClearFaults},
    {Area::Console, "DELETE", "_sandbox/faults/*", Nothing, console::RemoveFault},
};

bool Takes(const Route& r, std::string_view method) {
  return r.method == "*" || r.method == method || (r.method == "GET" && method == "HEAD");
}

// The route for `method` on `segments`, with its parameters. Without one, `allow` lists the
// methods the path takes, if any pattern fits it.
const Route* Find(Area area, std::string_view method, const std::vector<std::string>& segments,
                  std::vector<std::string>& params, std::string& allow) {
  const Route* fits = nullptr;
  for (const Route& r : kRoutes) {
    if (r.area != area) continue;
    if (fits == nullptr) {
      std::optional<std::vector<std::string>> p = MatchPattern(r.pattern, segments);
      if (!p) continue;
      fits = &r;
      params = std::move(*p);
    } else if (r.pattern != fits->pattern) {
      continue;
    }
    if (Takes(r, method)) return &r;
    allow += (allow.empty() ? "" : ", ") + std::string(r.method);
  }
  return nullptr;
}

// The answer when no route takes the request.
Reply Miss(Area area, const Request& req, std::string_view path, const std::string& allow) {
  if (area == Area::Console) {
    return ErrorReply(404, "no console route for " + req.method + " " + std::string(path));
  }
  if (allow.empty()) return ErrorReply(404, "no route for " + std::string(path));
  // HEAD is answered like GET, and named so.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  Reply r = ErrorReply(405, "method " + method + " is not allowed here; use " + allow);
  r.allow = allow;
  return r;
}

}  // namespace

Router::Router(World& world, std::vector<std::string> api_keys, uint64_t seed,
               std::vector<IpNetwork> operator_from)
    : world_(world),
      keys_(std::move(api_keys)),
      operator_from_(std::move(operator_from)),
      requests_(keys_),
      faults_(seed) {}

Reply Router::Handle(const Request& req) {
  std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
  std::string delayed_by;  // a delay-only rule's id, for the log
  Result<Reply> reply = Dispatch(req, lock, delayed_by);
  // No answer goes out before the commit of what it saw: its own change, or another
  // request's that it read.
  if (lock.owns_lock()) {
    if (Result<> saved = AwaitCommit(lock); !saved) {
      return ErrorReply(503, "the change could not be saved: " + saved.error().message());
    }
  }
  Reply r = reply ? std::move(*reply) : ErrorReply(StatusOf(reply.error()), reply.error().message());
  if (r.fault.empty()) r.fault = std::move(delayed_by);
  return r;
}

Result<> Router::AwaitCommit(std::unique_lock<std::mutex>& lock) {
  Store* store = world_.store();
  if (store == nullptr) return {};
  // Outside the world's lock, so that the requests that come meanwhile make their changes and
  // share the next commit.
  const uint64_t ticket = store->LastTicket();
  lock.unlock();
  Result<> saved = store->WaitCommitted(ticket);
  if (!saved) {
    lock.lock();
    world_.ReturnToStore();
  }
  return saved;
}

void Router::RunDue() {
  std::unique_lock<std::mutex> lock(mu_);
  if (world_.clock().frozen()) return;
  const std::optional<int64_t> next = world_.NextDeadline();
  if (!next || *next > world_.clock().Now()) return;
  (void)world_.CatchUp();
  (void)AwaitCommit(lock);
}

Result<std::optional<Reply>> Router::OpenApi(const Request& req, std::unique_lock<std::mutex>& lock,
                                             std::string& delayed_by) {
  QL_TRY_VOID(api::Authorize(req, keys_));
  std::optional<Fault> fault = faults_.Take(req.method, SplitTarget(req.target).path);
  // The delay is slept outside the world's lock, so other requests go on meanwhile.
  if (fault && fault->delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
  }
  if (fault && fault->Answers()) return fault->ToReply();
  if (fault) delayed_by = fault->rule;
  lock.lock();
  return std::nullopt;
}

Result<Reply> Router::Dispatch(const Request& req, std::unique_lock<std::mutex>& lock,
                               std::string& delayed_by) {
  const Target target = SplitTarget(req.target);
  const Area area = IsConsolePath(target.path) ? Area::Console : Area::Api;
  std::string_view rest;  // what the area's patterns are matched against
  if (area == Area::Console) {
    QL_TRY_VOID(console::CheckCaller(req, operator_from_));
    rest = target.path.substr(1);
  } else {
    if (std::optional<Reply> failed = QL_TRY(OpenApi(req, lock, delayed_by))) return std::move(*failed);
    const std::string_view path = target.path;
    if (!path.starts_with(base::kAPIPrefix) || !path.substr(base::kAPIPrefix.size()).starts_with('/')) {
      return Miss(area, req, path, "");
    }
    rest = path.substr(base::kAPIPrefix.size() + 1);
  }

  const std::vector<std::string> segments = QL_TRY(SplitPath(rest));
  std::vector<std::string> params;
  std::string allow;
  const Route* route = Find(area, req.method, segments, params, allow);
  if (route == nullptr) return Miss(area, req, target.path, allow);
  if (route->needs != Nothing && !lock.owns_lock()) lock.lock();
  if (route->needs == FreshWorld) QL_TRY_VOID(world_.CatchUp());
  return route->handler(Call{req, std::move(params), target.query, world_, requests_, faults_});
}

}  // namespace quaylock::sandbox
