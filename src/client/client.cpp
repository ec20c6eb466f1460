#include "client/client.h"

#include <optional>
#include <utility>

#include "base/percent.h"
#include "client/curl_transport.h"
#include "client/duration.h"
#include "client/request_id.h"
#include "platform/platform.h"

namespace quaylock::client {
namespace {

using std::chrono::nanoseconds;

}  // namespace

// ---- RawMessage ---------------------------------------------------------------------------

namespace {

// Where `value` starts inside `buffer`; the view is re-pointed after the buffer moves.
size_t Offset(const RawMessage& m) {
  return m.value.empty() ? 0 : static_cast<size_t>(m.value.data() - m.buffer.data());
}

}  // namespace

RawMessage::RawMessage(const RawMessage& other) : buffer(other.buffer) {
  if (!other.value.empty()) value = std::string_view(buffer).substr(Offset(other), other.value.size());
}

RawMessage::RawMessage(RawMessage&& other) noexcept {
  size_t offset = Offset(other);
  size_t size = other.value.size();
  buffer = std::move(other.buffer);
  if (size != 0) value = std::string_view(buffer).substr(offset, size);
  other.buffer.clear();
  other.value = {};
}

RawMessage& RawMessage::operator=(const RawMessage& other) {
  if (this != &other) *this = RawMessage(other);
  return *this;
}

RawMessage& RawMessage::operator=(RawMessage&& other) noexcept {
  if (this == &other) return *this;
  size_t offset = Offset(other);
  size_t size = other.value.size();
  buffer = std::move(other.buffer);
  value = size != 0 ? std::string_view(buffer).substr(offset, size) : std::string_view();
  other.buffer.clear();
  other.value = {};
  return *this;
}

base::Result<> RawMessage::Assign(std::string body) {
  std::string_view raw = QL_TRY(json::RawValue(body));
  size_t offset = static_cast<size_t>(raw.data() - body.data());
  size_t size = raw.size();
  buffer = std::move(body);
  value = std::string_view(buffer).substr(offset, size);
  return {};
}

// ---- APIError -----------------------------------------------------------------------------

std::string APIError::Error() const {
  std::string out = "API error " + std::to_string(StatusCode);
  if (!Message.empty()) return out + ": " + Message;
  if (!ErrorText.empty()) return out + ": " + ErrorText;
  return out;
}

// ---- Helpers ------------------------------------------------------------------------------

bool shouldRetry(int statusCode) {
  switch (statusCode) {
    case 429: case 500: case 502: case 503: case 504:
      return true;
    default:
      return false;
  }
}

nanoseconds Backoff(int64_t attempt) {
  // 2^36 * 100 ms still fits in a signed 64-bit count of nanoseconds; beyond, saturate.
  if (attempt > 36) return nanoseconds::max();
  if (attempt < 0) return nanoseconds::zero();
  return std::chrono::milliseconds(100) * (int64_t{1} << attempt);
}

std::string EncodeQuery(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (value.empty()) continue;
    if (!out.empty()) out += '&';
    base::AppendQueryEscaped(out, key);
    out += '=';
    base::AppendQueryEscaped(out, value);
  }
  return out;
}

// ---- Client -------------------------------------------------------------------------------

Client::Client(Settings settings, Services services)
    : settings_(std::move(settings)),
      http_client_(settings_.HTTPClient),
      diag_(services.diagnostics != nullptr ? *services.diagnostics : base::Stderr()),
      sleep_(services.sleep ? std::move(services.sleep) : platform::SleepFor),
      new_request_id_(services.newRequestID ? std::move(services.newRequestID) : NewRequestID) {}

base::Result<> Client::GET(std::string_view path, Target result) {
  return doRequest("GET", path, nullptr, result);
}

base::Result<> Client::POST(std::string_view path, const Body* body, Target result) {
  return doRequest("POST", path, body, result);
}

base::Result<> Client::GETWithQuery(std::string_view path,
                                    const std::map<std::string, std::string>& queryParams,
                                    Target result) {
  std::string full(path);
  if (std::string query = EncodeQuery(queryParams); !query.empty()) {
    full += '?';
    full += query;
  }
  return doRequest("GET", full, nullptr, result);
}

void Client::setHeaders(Request& req, const std::string& requestID) const {
  SetHeader(req.header, "Content-Type", "application/json");
  SetHeader(req.header, "Accept", "application/json");
  SetHeader(req.header, "User-Agent", settings_.UserAgent);
  SetHeader(req.header, "X-Request-ID", requestID);
  if (!settings_.APIKey.empty()) SetHeader(req.header, kAPIKeyHeader, settings_.APIKey);
}

base::Result<> Client::doRequest(std::string_view method, std::string_view path,
                                 const Body* body, Target result) {
  std::string url = settings_.BaseURL;
  url += path;

  std::string requestBodyBytes;
  if (body != nullptr) {
    json::Writer w;
    body->WriteJSON(w);
    auto text = std::move(w).Finish();
    if (!text) return base::FailWrap("failed to marshal request body", text.error());
    requestBodyBytes = std::move(*text);
  }
  std::optional<std::string_view> bodyView;
  if (body != nullptr) bodyView = requestBodyBytes;

  // A negative retry count is treated as none.
  const int64_t maxRetries = settings_.MaxRetries < 0 ? 0 : settings_.MaxRetries;
  int64_t attempt = 0;
  std::optional<base::Error> lastErr;
  std::optional<Request> req;
  std::optional<Response> resp;
  while (attempt <= maxRetries) {
    if (attempt > 0) {
      nanoseconds backoff = Backoff(attempt);
      if (settings_.Trace) {
        (void)diag_.Write("Retrying after " + FormatDuration(backoff) + " (attempt " +
                          std::to_string(attempt) + "/" + std::to_string(maxRetries) + ")\n");
      }
      sleep_(backoff);
    }
    std::string requestID = new_request_id_();

    auto built = NewRequest(std::string(method), url, bodyView);
    if (!built) return base::FailWrap("failed to create request", built.error());
    req = std::move(*built);
    setHeaders(*req, requestID);
    // An answer that will be retried is not read on: a body that stalls must not hold up
    // the next attempt. Traces show bodies, and the last attempt's answer is reported.
    if (!settings_.Trace && attempt < maxRetries) req->discard_body_if = shouldRetry;

    if (settings_.Trace) (void)diag_.Write("X-Request-ID: " + requestID + "\n");
    if (settings_.Dump) dumpCurlCommand(diag_, *req);
    if (settings_.Trace) traceRequest(diag_, *req);

    auto sent = http_client_->Send(*req);
    if (!sent) {
      lastErr = base::Error::Wrap("request failed", std::move(sent).error());
      ++attempt;
      continue;
    }
    resp = std::move(*sent);
    if (settings_.Trace) traceResponse(diag_, *resp);
    if (shouldRetry(resp->status_code) && attempt < maxRetries) {
      ++attempt;
      continue;
    }
    break;
  }
  if (attempt > maxRetries) {
    return base::FailWrap("request failed after " + std::to_string(maxRetries + 1) + " attempts",
                          std::move(*lastErr));
  }
  return handleResponse(*resp, result, *req);
}

base::Result<> Client::handleResponse(Response& resp, Target result, const Request& req) {
  if (resp.body_error) return base::FailWrap("failed to read response body", *resp.body_error);

  if (resp.status_code >= 200 && resp.status_code <= 299) {
    if (!result.present() || resp.body.empty()) return {};
    if (RawMessage* raw = result.raw()) {
      QL_TRY_WRAP(raw->Assign(std::move(resp.body)), "failed to unmarshal response");
      return {};
    }
    QL_TRY_WRAP(json::Decode(resp.body, *result.fields()), "failed to unmarshal response");
    return {};
  }

  APIError apiErr;
  apiErr.StatusCode = resp.status_code;
  json::Fields fields("APIError");
  fields.Int64("status_code", &apiErr.StatusCode)
      .String("message", &apiErr.Message)
      .String("error", &apiErr.ErrorText);
  if (!json::Decode(resp.body, fields)) apiErr.Message = resp.body;
  if (apiErr.Message.empty() && !apiErr.ErrorText.empty()) apiErr.Message = apiErr.ErrorText;
  if (apiErr.Message.empty()) {
    switch (resp.status_code) {
      case 403: apiErr.Message = "Permission denied. Please check your API key."; break;
      case 404: apiErr.Message = "Resource not found."; break;
      case 500: apiErr.Message = "Internal server error. Please try again later."; break;
      default: break;
    }
  }
  dumpFailureDetails(diag_, req, resp);
  std::string text = apiErr.Error();
  return base::Fail(base::Error::WithDetail(std::move(text), std::move(apiErr)));
}

// ---- Construction -------------------------------------------------------------------------

base::Result<std::unique_ptr<Client>> NewClient(Settings settings, Services services) {
  if (settings.BaseURL.empty()) return base::Fail("base URL is required");
  if (!settings.HTTPClient) {
    CurlOptions options;  // a zero Timeout stays zero in the settings
    options.timeout = settings.Timeout == nanoseconds::zero() ? kDefaultTimeout : settings.Timeout;
    settings.HTTPClient = QL_TRY(NewCurlTransport(std::move(options)));
  }
  if (settings.UserAgent.empty()) settings.UserAgent = "quaylock/dev";
  if (settings.MaxRetries == 0) settings.MaxRetries = kDefaultMaxRetries;
  return std::make_unique<Client>(std::move(settings), std::move(services));
}

}  // namespace quaylock::client
