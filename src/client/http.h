#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/url.h"

namespace quaylock::client {

// Header names in canonical form mapped to their values in the order set or received.
// Names are visited in ascending byte order: our fixed order for every rendering.
using Headers = std::map<std::string, std::vector<std::string>>;

// The header that carries the API key, in canonical form; every rendering masks its value.
inline constexpr std::string_view kAPIKeyHeader = "X-Api-Key";

// "x-api-key" -> "X-Api-Key": upper case first and after each hyphen, lower case elsewhere.
// A name with bytes that cannot appear in a header name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Replaces every value of `name` (canonicalised) with `value`.
void SetHeader(Headers& headers, std::string_view name, std::string value);
// Appends `value` to the values of `name` (canonicalised).
void AddHeader(Headers& headers, std::string_view name, std::string value);
// The first value of `name` (canonicalised), or "" when absent.
std::string GetHeader(const Headers& headers, std::string_view name);

// An HTTP request as the pipeline builds it. The body, when present, points at bytes the
// caller keeps alive until the send returns.
struct Request {
  std::string method;
  std::string url;           // as given
  URL parsed;                // `url` parsed
  std::string proto = "HTTP/1.1";
  Headers header;
  std::optional<std::string_view> body;
  // Answers with these statuses are not wanted beyond their headers: the transport may stop
  // receiving there and hand on the status and headers with an empty body.
  std::function<bool(int status)> discard_body_if;
};

// A request for `method` and `url`, or the parse error of `url`
// (`parse "<url>": <reason>`) or an invalid method.
base::Result<Request> NewRequest(std::string method, std::string url,
                                 std::optional<std::string_view> body);

// An answer, its body read whole. A body that could not be read completely leaves
// `body_error` set and `body` holding what arrived.
struct Response {
  std::string proto;       // "HTTP/1.0", "HTTP/1.1" or "HTTP/2.0"
  int status_code = 0;
  std::string status;      // "404 Not Found"
  Headers header;
  std::string body;
  std::optional<base::Error> body_error;
};

// The reason phrase registered for `code`, or "" for an unknown code.
std::string_view StatusText(int code);

// The status text of an answer: the code, a blank and the reason phrase (the one received
// when the server sent one, else the registered one, else nothing).
std::string StatusLine(int code, std::string_view received_reason);

// The time limit of one send unless a client's settings give another.
inline constexpr std::chrono::seconds kDefaultTimeout{30};

// Sends requests. A failed Result is a transport failure: no answer arrived.
class Transport {
 public:
  virtual ~Transport();
  virtual base::Result<Response> Send(const Request& req) = 0;
};

}  // namespace quaylock::client
