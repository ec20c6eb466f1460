#pragma once

// What every sandbox route shares: the request and reply records, the one path splitter and
// the route record that router.cpp lists. Knows nothing of sockets, so the HTTP layer stays a
// thin shell around the router.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/api_path.h"
#include "json/json.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

inline constexpr std::string_view kConsolePrefix = "/_sandbox/";
// The API's description, served beside the console and under its rules.
inline constexpr std::string_view kOpenApiPath = "/openapi.json";

struct Request {
  std::string method;
  std::string target;  // path and query exactly as received, still percent-encoded
  std::optional<std::string> api_key;
  std::string body;
  std::string host;    // the Host header
  std::string origin;  // the Origin header, empty without one
  std::string peer;    // the client's address, as the socket gives it ("127.0.0.1", "::ffff:10.0.0.2")
};

// How a faulted request's connection ends instead of being answered.
enum class Cut {
  None,
  Drop,   // closed, no answer
  Reset,  // reset (RST), no answer
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string allow;      // for 405: the methods the path takes
  bool injected = false;  // a simulated failure, for the request log
  std::string fault;      // the fault rule that took the request, for the request log
  int retry_after_s = 0;  // a Retry-After header when above 0
  Cut cut = Cut::None;    // the connection is closed or reset in place of this reply
};

// A reply with the JSON error body for `status`.
Reply ErrorReply(int status, std::string_view message);

// A JSON reply written by `write`.
template <class F>
Result<Reply> JsonReply(int status, F&& write) {
  json::Writer w;
  write(w);
  std::string body = QL_TRY(std::move(w).Finish());
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A request target cut at its first '?'.
struct Target {
  std::string_view path;
  std::string_view query;
};
Target SplitTarget(std::string_view target);

// The segments of `path` (no leading slash), each percent-decoded. It splits before decoding,
// so an encoded slash stays inside its segment; a malformed escape is a 400.
Result<std::vector<std::string>> SplitPath(std::string_view path);

// Whether `path` belongs to the console (its page, "/_sandbox/..." and the API's description)
// rather than the API.
bool IsConsolePath(std::string_view path);
// Whether the request only reads the console (the page, its files, its views): such
// requests stay out of the request log, or an open page would fill it by itself.
bool IsConsoleRead(std::string_view method, std::string_view path);

class RequestLog;
class Faults;

// One routed request, as a handler sees it.
struct Call {
  const Request& req;
  std::vector<std::string> params;  // the segments the route's "*" stand for, in order
  std::string_view query;
  World& world;
  RequestLog& requests;
  Faults& faults;
};

using Handler = Result<Reply> (*)(const Call&);

enum class Area { Api, Console };

// What a handler needs besides the request, so the router takes the world's lock only when
// needed.
enum class Needs {
  Nothing,
  World,       // the world's calls bring time-driven state up to now themselves
  FreshWorld,  // reads the world directly, so it is brought up to now first
};

struct Route {
  Area area;
  std::string_view method;   // "GET" answers HEAD too; "*" takes every method
  std::string_view pattern;  // segments after the area's prefix; "*" matches any one
  Needs needs;
  Handler handler;
};

// Whether `segments` fit `pattern`, with the segments that its "*" stand for.
std::optional<std::vector<std::string>> MatchPattern(std::string_view pattern,
                                                     const std::vector<std::string>& segments);

}  // namespace quaylock::sandbox
