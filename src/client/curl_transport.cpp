#include "client/curl_transport.h"

#include <curl/curl.h>

#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/errno_text.h"
#include "base/percent.h"
#include "base/quote.h"
#include "client/duration.h"
#include "client/proxy_env.h"
#include "client/receiver.h"
#include "client/redirect.h"
#include "client/tls.h"
#include "client/trust_roots.h"
#include "platform/platform.h"

namespace quaylock::client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

// Initialises libcurl once per process, when the first transport is made. TLS is readied
// later, by the first hop that needs it (TlsSetup::Prepare).
base::Result<> InitCurl() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    return base::Fail(std::string("failed to initialise libcurl: ") + curl_easy_strerror(rc));
  }
  return {};
}

const char* Getenv(const char* name) {
  const char* v = platform::Getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// Where the system's TLS has a store of its own (Windows), it is the default and only
// SSL_CERT_FILE replaces it; elsewhere the certificate files are looked for.
TrustRoots ChooseTrustRoots() {
  if (!platform::HasSystemTrustStore()) return FindTrustRoots(Getenv);
  const char* file = Getenv("SSL_CERT_FILE");
  return {file != nullptr ? file : "", ""};
}

// Whether the proxy (a URL with its scheme, "" for none) is reached over TLS.
bool IsTlsProxy(std::string_view proxy) { return base::LowerASCII(proxy).starts_with("https://"); }

// Whether a hop to `url` through `proxy` speaks TLS anywhere: an https URL (directly or
// through a CONNECT tunnel), or a proxy reached over TLS.
bool UsesTls(const URL& url, std::string_view proxy) {
  return url.scheme == "https" || IsTlsProxy(proxy);
}

// "GET" -> "Get": how failures name the operation.
std::string OpName(std::string_view method) {
  std::string op = base::LowerASCII(method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

// libcurl's message in our form: lower-case start, no trailing line break.
std::string CurlMessage(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return base::LowerFirst(std::move(s));
}

// `<Op> "<url>": <reason>`, the form of every transport failure.
base::Error Failure(std::string_view op, const URL& url, const std::string& reason) {
  return base::Error(std::string(op) + " " + base::Quote(url.Redacted()) + ": " + reason);
}

// The URL as libcurl takes it: it refuses blanks and raw non-ASCII bytes that a query may
// still hold.
std::string CurlURL(const URL& u) {
  std::string target = u.scheme + "://";
  if (u.has_userinfo) target += u.userinfo + "@";
  target += u.host;
  for (unsigned char ch : u.RequestURI()) {
    if (ch <= 0x20 || ch >= 0x7f) {
      base::AppendPercentByte(target, ch);
    } else {
      target += static_cast<char>(ch);
    }
  }
  return target;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  size_t n = size * count;
  return static_cast<Receiver*>(user)->OnHeaderLine(std::string_view(data, n)) ? n : 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  size_t n = size * count;
  return static_cast<Receiver*>(user)->OnBody(std::string_view(data, n)) ? n : 0;
}

// How one hop ended, as libcurl reports it.
struct HopResult {
  CURLcode code = CURLE_OK;
  std::string message;  // libcurl's description of a failure
  long os_errno = 0;
  std::string redirect_url;  // Location resolved against the hop's URL
  std::string proto;         // "HTTP/1.0", "HTTP/1.1" or "HTTP/2.0"
};

class CurlTransport final : public Transport {
 public:
  CurlTransport(CURL* handle, CurlOptions options)
      : handle_(handle), options_(std::move(options)), tls_(ChooseTrustRoots()) {}
  ~CurlTransport() override { curl_easy_cleanup(handle_); }

  base::Result<Response> Send(const Request& req) override;

 private:
  // Runs one hop; what arrived is in `rx`. `tls`: the hop speaks TLS (TlsSetup prepared).
  HopResult Perform(const Request& req, const Hop& hop, const std::string& proxy, bool tls,
                    long timeout_ms, Receiver& rx);

  CURL* handle_;
  CurlOptions options_;
  TlsSetup tls_;
};

HopResult CurlTransport::Perform(const Request& req, const Hop& hop, const std::string& proxy,
                                 bool tls, long timeout_ms, Receiver& rx) {
  CURL* h = handle_;
  // Reset keeps the connection cache, so attempts and hops reuse connections.
  curl_easy_reset(h);
  const std::string target = CurlURL(hop.url);

  curl_slist* list = nullptr;
  for (const auto& [name, values] : req.header) {
    if (name == kAPIKeyHeader && !hop.send_key) continue;
    for (const auto& value : values) {
      // "Name;" is how libcurl sends a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
  }
  // Compressed answers are asked for and decoded by us, so that a stream cut short is
  // caught whatever libcurl was built with.
  list = curl_slist_append(list, "Accept-Encoding: gzip");
  list = curl_slist_append(list, "Expect:");

  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  // The URL goes out exactly as joined: an identifier "." or ".." must stay a path segment,
  // never address another endpoint.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (tls) tls_.Apply(h, IsTlsProxy(proxy));

  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &rx);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &rx);

  static const char kEmpty[] = "";
  if (hop.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (hop.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (hop.body || hop.method == "POST") {
      // A POST without body still says "Content-Length: 0".
      std::string_view body = hop.body.value_or(std::string_view());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? kEmpty : body.data());
    }
  }

  HopResult result;
  result.code = curl_easy_perform(h);
  curl_slist_free_all(list);

  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &result.os_errno);
  result.message = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(result.code);
  char* next = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) {
    result.redirect_url = next;
  }
  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  result.proto = version == CURL_HTTP_VERSION_1_0   ? "HTTP/1.0"
                 : version == CURL_HTTP_VERSION_2_0 ? "HTTP/2.0"
                                                    : "HTTP/1.1";
  // The handle must not keep pointers into this frame.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  return result;
}

base::Result<Response> CurlTransport::Send(const Request& req) {
  const Clock::time_point deadline = Clock::now() + options_.timeout;
  const std::string op = OpName(req.method);
  const ProxyEnvironment proxies = ProxyEnvironment::FromEnv(Getenv);
  const std::string timeout_text = "timeout after " + FormatDuration(options_.timeout);

  Hop hop = FirstHop(req.method, req.parsed, req.body);
  for (int redirects = 0;; ++redirects) {
    const URL& u = hop.url;
    if (u.scheme != "http" && u.scheme != "https") {
      return base::Fail(Failure(op, u, "unsupported protocol scheme " + base::Quote(u.scheme)));
    }
    if (u.host.empty()) return base::Fail(Failure(op, u, "no Host in request URL"));

    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return base::Fail(Failure(op, u, timeout_text));

    const std::string proxy = proxies.ProxyFor(u);
    const bool tls = UsesTls(u, proxy);
    if (tls) {
      if (auto ready = tls_.Prepare(); !ready) return base::Fail(Failure(op, u, ready.error().message()));
    }
    Receiver rx(req.discard_body_if);
    HopResult hr = Perform(req, hop, proxy, tls, static_cast<long>(left), rx);

    const bool follow = IsRedirect(rx.status()) && rx.headers_complete() &&
                        !GetHeader(rx.headers(), "Location").empty();
    if (rx.discarded()) {
      // Nobody wants this answer's body: the connection it was on is dropped.
      Response resp = rx.TakeResponse();
      resp.proto = hr.proto;
      return resp;
    }
    if (hr.code != CURLE_OK && !(follow && hr.code != CURLE_OPERATION_TIMEDOUT)) {
      if (rx.headers_complete() && !follow) {
        // The answer arrived but its body did not: the caller decides what that means.
        base::Error why = rx.decode_error()        ? *rx.decode_error()
                          : hr.code == CURLE_OPERATION_TIMEDOUT
                              ? base::Error(timeout_text + " while reading the body")
                              : base::Error(CurlMessage(hr.message));
        Response resp = rx.TakeResponse();
        resp.proto = hr.proto;
        resp.body_error = std::move(why);
        return resp;
      }
      std::string reason;
      if (hr.code == CURLE_OPERATION_TIMEDOUT) {
        reason = timeout_text;
      } else if (hr.code == CURLE_COULDNT_CONNECT && hr.os_errno != 0) {
        reason = base::LowerFirst(platform::SocketErrorText(hr.os_errno));
        if (!proxy.empty()) reason = "proxyconnect " + proxy + ": " + reason;
      } else {
        reason = CurlMessage(hr.message);
      }
      return base::Fail(Failure(op, u, reason));
    }

    if (follow) {
      const std::string location = GetHeader(rx.headers(), "Location");
      auto target = ParseURL(!hr.redirect_url.empty() ? std::string_view(hr.redirect_url)
                                                      : std::string_view(location));
      if (!target) {
        return base::Fail(Failure(op, u, "failed to parse Location header " +
                                             base::Quote(location) + ": " +
                                             target.error().message()));
      }
      if (redirects == kMaxRedirects) {
        return base::Fail(Failure(op, *target, "stopped after " + std::to_string(kMaxRedirects) +
                                                   " redirects"));
      }
      hop = NextHop(hop, rx.status(), std::move(*target), req.parsed);
      continue;
    }

    std::optional<base::Error> body_error;
    if (auto done = rx.Finish(); !done) body_error = std::move(done).error();
    Response resp = rx.TakeResponse();
    resp.proto = hr.proto;
    resp.body_error = std::move(body_error);
    return resp;
  }
}

}  // namespace

base::Result<std::shared_ptr<Transport>> NewCurlTransport(CurlOptions options) {
  QL_TRY_VOID(InitCurl());
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return base::Fail("failed to create a libcurl handle");
  return std::shared_ptr<Transport>(new CurlTransport(handle, std::move(options)));
}

std::string CurlVersion() { return curl_version(); }

}  // namespace quaylock::client
