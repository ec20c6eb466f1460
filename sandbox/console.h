#pragma once

// The sandbox's console: a page at "/" and its JSON endpoints under "/_sandbox/" that show
// the world and the request log, and carry the operator actions. Like api.h it knows nothing
// of sockets; the server hands requests over and records what it answered.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/world.h"

namespace quaylock::sandbox {

inline constexpr std::string_view kConsolePrefix = "/_sandbox/";

// Whether `path` belongs to the console rather than the API.
bool IsConsolePath(std::string_view path);
// Whether the request only reads the console (the page, its files, its views): such
// requests stay out of the request log, or an open page would fill it by itself.
bool IsConsoleRead(std::string_view method, std::string_view path);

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
};

// The last requests, newest last; bounded so a long run keeps its memory.
class RequestLog {
 public:
  static constexpr size_t kKeep = 5000;
  // Logs `r`, masking its API key, and numbers it.
  void Add(LoggedRequest r);
  // The requests logged after `seq`, at most `max`, oldest first.
  std::vector<LoggedRequest> After(uint64_t seq, size_t max) const;

 private:
  mutable std::mutex mu_;
  std::deque<LoggedRequest> entries_;
  uint64_t next_ = 1;
};

// Simulated trouble, changeable while the sandbox runs.
struct Trouble {
  std::atomic<double> fail_rate{0};
  std::atomic<int> latency_ms{0};
};

struct ConsoleRequest {
  std::string method;
  std::string target;  // path and query as received
  std::string body;
  std::string host;    // the Host header
  std::string origin;  // the Origin header, empty without one
};

struct ConsoleReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

class Console {
 public:
  // `mu` guards `world`; the console takes it for every read and action.
  Console(World& world, std::mutex& mu, RequestLog& log, Trouble& trouble)
      : world_(world), mu_(mu), log_(log), trouble_(trouble) {}

  // The answer to a request for a console path.
  ConsoleReply Handle(const ConsoleRequest& req);

 private:
  ConsoleReply Route(const ConsoleRequest& req, const std::vector<std::string>& seg,
                     std::string_view query);

  World& world_;
  std::mutex& mu_;
  RequestLog& log_;
  Trouble& trouble_;
};

// A file of the page, embedded at build time.
struct ConsoleFile {
  std::string_view name;  // "index.html", "console.js", ...
  std::string_view bytes;
};
// Every embedded file.
std::vector<ConsoleFile> ConsoleFiles();

}  // namespace quaylock::sandbox
