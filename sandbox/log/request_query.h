#pragma once

// What a reader of the request log asks for: GET /_sandbox/requests?method=POST&status=201&
// body.platform_order_id=o-1 and so on, so a platform's test can check what arrived.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sandbox/log/request_log.h"

namespace quaylock::sandbox {

struct RequestQuery {
  std::optional<std::string> method;      // exact, e.g. "POST"
  std::optional<std::string> path;        // the path without its query, e.g. "/api/.../reservations"
  std::optional<int> status;              // a status (404) ...
  std::optional<int> status_class;        // ... or a class (4 for "4xx")
  std::optional<std::string> request_id;  // the X-Request-ID sent
  std::optional<std::string> key;         // a platform's key, real or masked
  std::optional<std::string> fault;       // the fault rule that took it ("f-1", "fail-rate")
  std::optional<uint64_t> seq;            // one record, by its number
  std::optional<std::string> body_member; // dotted path into the JSON body ("packaging.width")
  std::string body_value;                 // what that member must be, as text
  std::optional<std::string> answer_member;  // the same into the answer's JSON body
  std::string answer_value;
  uint64_t after = 0;                     // only requests numbered after this
  size_t limit = RequestLog::kKeep;
};

// Whether `r` is one that `q` asks for; `platform` is the position of q.key among the
// sandbox's keys when q.key is a real key.
bool Matches(const RequestQuery& q, const LoggedRequest& r, std::optional<int> platform);

}  // namespace quaylock::sandbox
