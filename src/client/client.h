#pragma once

// The API client: joins the base URL and a path, writes the JSON body, sets our headers with
// a fresh request id per attempt, retries transport failures and transient answers with
// backoff, and turns the final answer into a result or an APIError. Diagnostics (traces,
// curl lines, failure reports) go to the client's diagnostics output, standard error in
// the program.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/output.h"
#include "client/diagnostics.h"
#include "client/http.h"
#include "json/json.h"

namespace quaylock::client {

// The retries a client makes when its settings leave them out.
inline constexpr int64_t kDefaultMaxRetries = 3;

// The settings of a client (apart from the loaded configuration record).
struct Settings {
  std::string BaseURL;
  std::string APIKey;
  std::string WebhookURL;  // held, not used by the client
  std::chrono::nanoseconds Timeout{0};  // of the transport NewClient creates; 0: kDefaultTimeout
  std::shared_ptr<Transport> HTTPClient;  // absent: NewClient creates the libcurl transport
  bool Trace = false;
  bool Dump = false;
  std::string UserAgent;  // empty: "quaylock/dev"
  int64_t MaxRetries = 0;  // retries after the first attempt; 0: kDefaultMaxRetries
};

// What a client touches besides the network; tests replace each part.
struct Services {
  base::Output* diagnostics = nullptr;  // nullptr: standard error
  std::function<void(std::chrono::nanoseconds)> sleep;  // empty: block the thread
  std::function<std::string()> newRequestID;  // empty: a random version-4 UUID
};

// The exact text of one JSON value of an answer. The body is held once: `buffer` owns it
// and `value` points at the value inside it, without the whitespace around it.
struct RawMessage {
  std::string buffer;
  std::string_view value;

  RawMessage() = default;
  RawMessage(const RawMessage& other);
  RawMessage(RawMessage&& other) noexcept;
  RawMessage& operator=(const RawMessage& other);
  RawMessage& operator=(RawMessage&& other) noexcept;

  // True when no answer body was taken.
  bool empty() const { return value.empty(); }
  // Takes `body` when it is exactly one JSON value; otherwise fails and changes nothing.
  base::Result<> Assign(std::string body);
};

// A request body: anything that writes itself as one JSON value.
class Body {
 public:
  virtual ~Body() = default;
  virtual void WriteJSON(json::Writer& w) const = 0;
};

// Where a successful answer goes: nowhere, a RawMessage, or a record described by Fields
// (which must outlive the call).
class Target {
 public:
  Target() = default;
  Target(std::nullptr_t) {}
  Target(RawMessage* raw) : raw_(raw) {}
  Target(const json::Fields* fields) : fields_(fields) {}
  Target(const json::Fields& fields) : fields_(&fields) {}

  bool present() const { return raw_ != nullptr || fields_ != nullptr; }
  RawMessage* raw() const { return raw_; }
  const json::Fields* fields() const { return fields_; }

 private:
  RawMessage* raw_ = nullptr;
  const json::Fields* fields_ = nullptr;
};

// The error value of an answer outside 200 to 299. Client calls return it as
// base::Error::WithDetail(e.Error(), e), so callers can Find<APIError>() it.
struct APIError {
  int64_t StatusCode = 0;
  std::string Message;
  std::string ErrorText;

  // "API error %d: %s" with the message (or the error text), else "API error %d".
  std::string Error() const;
};

class Client {
 public:
  // A client with settings already completed by NewClient.
  Client(Settings settings, Services services);

  // The settings in force (after NewClient's replacements).
  const Settings& settings() const { return settings_; }

  // doRequest with "GET" and no body.
  base::Result<> GET(std::string_view path, Target result = {});
  // doRequest with "POST" and `body`, which may be null (then no body at all).
  base::Result<> POST(std::string_view path, const Body* body, Target result = {});
  base::Result<> POST(std::string_view path, const Body& body, Target result = {}) {
    return POST(path, &body, result);
  }
  // GET with `queryParams` appended as a form-encoded query (see EncodeQuery).
  base::Result<> GETWithQuery(std::string_view path,
                              const std::map<std::string, std::string>& queryParams,
                              Target result = {});

  // One API call with retries: success (the result filled, or untouched for an empty
  // body), the APIError of the final answer, or another error.
  base::Result<> doRequest(std::string_view method, std::string_view path, const Body* body,
                           Target result);

  // Sets Content-Type, Accept, User-Agent, X-Request-ID and (with a key) X-API-Key.
  void setHeaders(Request& req, const std::string& requestID) const;

  // Turns the final answer into success or an error; writes the failure report for an
  // answer outside 2xx.
  base::Result<> handleResponse(Response& resp, Target result, const Request& req);

 private:
  Settings settings_;
  std::shared_ptr<Transport> http_client_;
  base::Output& diag_;
  std::function<void(std::chrono::nanoseconds)> sleep_;
  std::function<std::string()> new_request_id_;
};

// A client for `settings`; "base URL is required" without a base URL, or the error of
// creating the transport ("failed to initialise libcurl: ...").
base::Result<std::unique_ptr<Client>> NewClient(Settings settings, Services services = {});

// "?"-less query text: entries with empty values dropped, keys in ascending byte order,
// "key=value" joined by "&"; letters, digits and "-_.~" as they are, blank as "+", every
// other byte as "%XX".
std::string EncodeQuery(const std::map<std::string, std::string>& params);

// Whether an answer with this status is worth another attempt: 429, 500, 502, 503, 504.
bool shouldRetry(int statusCode);

// The wait before retry `attempt` (1, 2, ...): 2^attempt times 100 ms.
std::chrono::nanoseconds Backoff(int64_t attempt);

}  // namespace quaylock::client
