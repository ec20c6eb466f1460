#pragma once

// The sandbox as the webhook tests drive it: the real program started with a known webhook
// secret (or its own), and its API, operator and delivery-log endpoints over HTTP.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "support/sandbox_process.h"

namespace webhook_tests {

// 32 bytes once decoded.
inline constexpr std::string_view kSecret = "whsec_MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";

// One answer: its status and its body parsed (null when it is not JSON).
struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
  json::Value json;
};

// The member `key` of `v` as text ("" when absent); a path "a.b" goes into objects.
std::string Text(const json::Value& v, std::string_view path);

// An HTTP client of a sandbox at 127.0.0.1:`port` with `api_key`.
class SandboxApi {
 public:
  SandboxApi(int port, std::string api_key) : port_(port), key_(std::move(api_key)) {}
  Answer Get(const std::string& path) const;
  Answer Post(const std::string& path, const std::string& body) const;
  Answer Delete(const std::string& path) const;
  // POST .../reservations with this order and webhook URL on `machine` (more members of the
  // body in `extra`, e.g. R"("eta_minutes":5)"); the answer.
  Answer Create(const std::string& order, const std::string& webhook_url,
                const std::string& machine = "m-12345", const std::string& extra = "") const;
  // GET .../reservations/{id}.
  Answer Reservation(const std::string& id) const;
  // POST .../reservations/{id}/{action}: dropoffs, pickups, deletes, abandons, open-door.
  Answer Act(const std::string& id, const std::string& action, const std::string& body = "") const;
  // POST /_sandbox/machines/{machine}/keypad {"code": code}.
  Answer Keypad(const std::string& machine, const std::string& code) const;
  // POST /_sandbox/clock {"advance_seconds": n}.
  Answer Advance(long seconds) const;
  // GET /_sandbox/webhooks?`query`: the deliveries, newest first.
  std::vector<json::Value> Deliveries(const std::string& query = "") const;

 private:
  int port_;
  std::string key_;
};

// The sandbox started with `--webhook-secret kSecret` and `args` on a free loopback port.
class HookSandbox {
 public:
  explicit HookSandbox(std::vector<std::string> args = {}, bool with_secret = true);
  SandboxApi& api() { return api_; }
  testing_support::SandboxProcess& process() { return *process_; }

 private:
  std::unique_ptr<testing_support::SandboxProcess> process_;
  SandboxApi api_;
};

}  // namespace webhook_tests
