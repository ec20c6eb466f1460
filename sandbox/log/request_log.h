#pragma once

// The request log: every answered request, as the console shows it (GET /_sandbox/requests)
// and the data file keeps it.

#include <cstdint>
#include <deque>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

namespace quaylock::sandbox {

// One answered request, as the console shows it.
struct LoggedRequest {
  uint64_t seq = 0;     // 1, 2, ... in the order of logging
  int64_t at_ms = 0;    // Unix milliseconds, when it was answered
  std::string method;
  std::string target;   // path and query as received
  int status = 0;
  double latency_ms = 0;
  std::string request_id;  // X-Request-ID, empty without one
  std::string api_key;     // masked; empty without one
  bool injected = false;   // a simulated failure
  std::string fault;       // the fault rule that took it ("f-1", "fail-rate"); not in the data file
  std::string body;        // the request's body, its first kKeepBody bytes
  std::string answer_body;  // the body answered, its first kKeepBody bytes
  size_t answer_bytes = 0;  // the whole answer body's length; more than kept: it was cut
  int platform = -1;       // which of the sandbox's keys the request carried; -1: none of them
  std::string note;        // why a request that was no HTTP shows no method or path
};

struct RequestQuery;

// The last requests, newest last; bounded so a long run keeps its memory.
class RequestLog {
 public:
  static constexpr size_t kKeep = 5000;
  static constexpr size_t kKeepBody = 64 * 1024;
  // `keys` are the sandbox's API keys, so a query can name a platform by its real key while
  // the log keeps only masked ones.
  explicit RequestLog(std::vector<std::string> keys = {}) : keys_(std::move(keys)) {}
  // Logs `r`, masking its API key, and numbers it.
  void Add(LoggedRequest r);
  // The requests that `q` selects, newest first.
  std::vector<LoggedRequest> Select(const RequestQuery& q) const;
  // Forgets every request; numbering goes on, so a reader's "after" stays meaningful.
  void Clear();

 private:
  std::vector<std::string> keys_;
  mutable std::mutex mu_;
  std::deque<LoggedRequest> entries_;
  uint64_t next_ = 1;
};

}  // namespace quaylock::sandbox
