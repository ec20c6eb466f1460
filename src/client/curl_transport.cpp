#include "client/curl_transport.h"

// Types and constants only: every function is resolved with dlsym, so the program does
// not load libcurl (and OpenSSL behind it) for runs that send nothing.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "base/errno_text.h"
#include "base/quote.h"
#include "client/duration.h"
#include "client/proxy_env.h"

namespace quaylock::client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr std::string_view kAPIKeyHeader = "X-Api-Key";
// A Content-Length above this is not trusted for reserving memory up front.
constexpr size_t kMaxReserve = size_t{64} << 20;

// The few libcurl functions we use.
struct CurlAPI {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <class F>
bool Resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

// Loads `library` once per name and initialises libcurl once per process. The library
// stays loaded for the rest of the process.
base::Result<const CurlAPI*> LoadCurl(const std::string& library) {
  static std::mutex mu;
  static std::string loaded_name;
  static CurlAPI api;
  static bool loaded = false;
  std::lock_guard<std::mutex> lock(mu);
  if (loaded && library == loaded_name) return &api;
  // Lazy binding: most of libcurl's thirty-odd dependencies are linked with BIND_NOW anyway,
  // but forcing the rest costs a sixth of the instructions of a whole small GET, for functions
  // (Kerberos, RTMP, LDAP...) that an HTTP request never calls.
  void* lib = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return base::Fail("failed to load " + library + ": " + (why ? why : "unknown error"));
  }
  if (loaded) {
    ::dlclose(lib);
    return base::Fail("failed to load " + library + ": another libcurl is already in use");
  }
  CurlAPI a{};
  const char* missing = nullptr;
  if (!Resolve(lib, "curl_global_init", a.global_init)) missing = "curl_global_init";
  else if (!Resolve(lib, "curl_easy_init", a.easy_init)) missing = "curl_easy_init";
  else if (!Resolve(lib, "curl_easy_setopt", a.easy_setopt)) missing = "curl_easy_setopt";
  else if (!Resolve(lib, "curl_easy_perform", a.easy_perform)) missing = "curl_easy_perform";
  else if (!Resolve(lib, "curl_easy_getinfo", a.easy_getinfo)) missing = "curl_easy_getinfo";
  else if (!Resolve(lib, "curl_easy_reset", a.easy_reset)) missing = "curl_easy_reset";
  else if (!Resolve(lib, "curl_easy_cleanup", a.easy_cleanup)) missing = "curl_easy_cleanup";
  else if (!Resolve(lib, "curl_easy_strerror", a.easy_strerror)) missing = "curl_easy_strerror";
  else if (!Resolve(lib, "curl_slist_append", a.slist_append)) missing = "curl_slist_append";
  else if (!Resolve(lib, "curl_slist_free_all", a.slist_free_all)) missing = "curl_slist_free_all";
  if (missing != nullptr) {
    ::dlclose(lib);
    return base::Fail("failed to load " + library + ": missing symbol " + missing);
  }
  if (CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return base::Fail("failed to load " + library + ": initialisation failed: " +
                      a.easy_strerror(rc));
  }
  api = a;
  loaded_name = library;
  loaded = true;
  return &api;
}

// "GET" -> "Get": how failures name the operation.
std::string OpName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

// libcurl's message in our form: lower-case start, no trailing line break.
std::string LowerFirst(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return base::LowerFirst(std::move(s));
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Makes room for `n` bytes of body. First-touch page faults are most of what receiving a
// large body costs (a 64 MiB answer takes 16384 of them, which on some virtual machines
// outweigh the transfer itself), so a large buffer asks for transparent huge pages, 512
// times fewer faults, and a medium one that will be filled (`filled`: its size came from
// Content-Length) has its pages populated in one call. Both are advice; failures are fine.
void ReserveBody(std::string& body, size_t n, bool filled) {
  body.reserve(n);
#if defined(__linux__)
  constexpr uintptr_t kPage = 4096;
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(body.data());
  const auto end = start + body.capacity();
  auto advise = [&](uintptr_t align, int advice) {
    uintptr_t b = (start + align - 1) & ~(align - 1);
    uintptr_t e = end & ~(align - 1);
    if (e > b) ::madvise(reinterpret_cast<void*>(b), e - b, advice);
  };
  if (body.capacity() >= 4 * kHuge) {
    advise(kHuge, MADV_HUGEPAGE);
  } else if (filled && body.capacity() >= 64 * kPage) {
#ifdef MADV_POPULATE_WRITE
    advise(kPage, MADV_POPULATE_WRITE);
#endif
  }
#endif
}

// What one libcurl transfer (one hop) produced.
struct Exchange {
  int status = 0;
  std::string reason;
  bool headers_complete = false;  // the final answer's header block ended
  Headers headers;
  std::string last_name;  // of the header line received last
  std::string body;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer or a proxy's CONNECT reply came before.
    ex->headers.clear();
    ex->body.clear();
    ex->headers_complete = false;
    ex->reason.clear();
    ex->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int code = 0;
      size_t i = 0;
      while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') {
        code = code * 10 + (rest[i] - '0');
        ++i;
      }
      ex->status = code;
      if (i < rest.size() && rest[i] == ' ') ex->reason.assign(TrimOWS(rest.substr(i + 1)));
    }
    return n;
  }
  if (line.empty()) {
    if (ex->status >= 200) ex->headers_complete = true;
    return n;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the previous value.
    auto it = ex->headers.find(ex->last_name);
    if (it != ex->headers.end() && !it->second.empty()) {
      it->second.back() += ' ';
      it->second.back() += TrimOWS(line);
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name = CanonicalHeaderKey(line.substr(0, colon));
  std::string_view value = TrimOWS(line.substr(colon + 1));
  if (name == "Content-Length" && !ex->headers_complete) {
    size_t length = 0;
    bool ok = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9' || length > kMaxReserve) {
        ok = false;
        break;
      }
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    if (ok) ReserveBody(ex->body, std::min(length, kMaxReserve), true);
  }
  ex->headers[name].emplace_back(value);
  ex->last_name = std::move(name);
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (ex->body.capacity() - ex->body.size() < n) {
    // Without a Content-Length (or past it) grow geometrically, as append would, but
    // through ReserveBody so that a large body still gets huge pages.
    ReserveBody(ex->body, std::max(ex->body.size() + n, 2 * ex->body.capacity()), false);
  }
  ex->body.append(data, n);
  return n;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class CurlTransport final : public Transport {
 public:
  CurlTransport(const CurlAPI* api, CURL* handle, CurlOptions options)
      : api_(api), handle_(handle), options_(std::move(options)) {
    struct stat st;
    system_cert_dir_ = ::stat("/etc/ssl/certs", &st) == 0 && S_ISDIR(st.st_mode);
  }
  ~CurlTransport() override { api_->easy_cleanup(handle_); }

  base::Result<Response> Send(const Request& req) override;

 private:
  struct Hop {
    std::string method;
    URL url;
    std::optional<std::string_view> body;
    bool send_key = true;
  };

  const char* Env(const char* name) const {
    const char* v = options_.getenv ? options_.getenv(name) : std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
  }

  // Runs one hop; the CURLcode and libcurl's message describe a failure.
  CURLcode Perform(const Request& req, const Hop& hop, const std::string& proxy,
                   long timeout_ms, Exchange& ex, std::string& message, long& os_errno);

  // The answer of the last hop, taking headers and body out of `ex`.
  Response TakeAnswer(Exchange& ex) const;

  // `<Op> "<url>": <reason>`, the form of every transport failure.
  static base::Error Failure(std::string_view op, const URL& url, const std::string& reason) {
    return base::Error(std::string(op) + " " + base::Quote(url.Redacted()) + ": " + reason);
  }

  const CurlAPI* api_;
  CURL* handle_;
  CurlOptions options_;
  bool system_cert_dir_ = false;
};

CURLcode CurlTransport::Perform(const Request& req, const Hop& hop, const std::string& proxy,
                                long timeout_ms, Exchange& ex, std::string& message,
                                long& os_errno) {
  const CurlAPI& c = *api_;
  CURL* h = handle_;
  // Reset keeps the connection cache, so attempts and hops reuse connections.
  c.easy_reset(h);

  std::string target = hop.url.scheme + "://";
  if (hop.url.has_userinfo) target += hop.url.userinfo + "@";
  target += hop.url.host;
  for (unsigned char ch : hop.url.RequestURI()) {
    // libcurl refuses blanks and raw non-ASCII bytes that a query may still hold.
    if (ch <= 0x20 || ch >= 0x7f) {
      static const char kHex[] = "0123456789ABCDEF";
      target += '%';
      target += kHex[ch >> 4];
      target += kHex[ch & 15];
    } else {
      target += static_cast<char>(ch);
    }
  }

  curl_slist* list = nullptr;
  for (const auto& [name, values] : req.header) {
    if (name == kAPIKeyHeader && !hop.send_key) continue;
    for (const auto& value : values) {
      // "Name;" is how libcurl sends a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = c.slist_append(list, line.c_str());
    }
  }
  list = c.slist_append(list, "Expect:");

  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  c.easy_setopt(h, CURLOPT_URL, target.c_str());
  // The URL goes out exactly as joined: an identifier "." or ".." must stay a path segment,
  // never address another endpoint.
  c.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  c.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  c.easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  c.easy_setopt(h, CURLOPT_NOPROXY, "");
  c.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

  // Trust: SSL_CERT_FILE and SSL_CERT_DIR as other tools honour them. The hashed folder is
  // cheap to consult, so the default bundle is not parsed on every run when it exists.
  const char* cert_file = Env("SSL_CERT_FILE");
  const char* cert_dir = Env("SSL_CERT_DIR");
  if (cert_dir == nullptr && system_cert_dir_) cert_dir = "/etc/ssl/certs";
  if (cert_file != nullptr || cert_dir != nullptr) {
    c.easy_setopt(h, CURLOPT_CAINFO, cert_file);
    c.easy_setopt(h, CURLOPT_CAPATH, cert_dir);
  }

  c.easy_setopt(h, CURLOPT_HTTPHEADER, list);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &ex);

  static const char kEmpty[] = "";
  if (hop.method == "GET") {
    c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    c.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (hop.method == "POST") {
      c.easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (hop.body || hop.method == "POST") {
      // A POST without body still says "Content-Length: 0".
      std::string_view body = hop.body.value_or(std::string_view());
      c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      c.easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? kEmpty : body.data());
    }
  }

  CURLcode rc = c.easy_perform(h);
  c.slist_free_all(list);

  long code = 0;
  if (c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0) {
    ex.status = static_cast<int>(code);
  }
  os_errno = 0;
  c.easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  message = errbuf[0] != '\0' ? errbuf : c.easy_strerror(rc);
  // The handle must not keep pointers into this frame.
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  return rc;
}

base::Result<Response> CurlTransport::Send(const Request& req) {
  const Clock::time_point deadline = Clock::now() + options_.timeout;
  const std::string op = OpName(req.method);
  const ProxyEnvironment proxies = ProxyEnvironment::FromEnv(
      [this](const char* name) -> const char* { return Env(name); });
  const std::string origin_host = LowerASCII(req.parsed.Hostname());
  const bool origin_https = req.parsed.scheme == "https";

  Hop hop{req.method, req.parsed, req.body, true};
  for (int redirects = 0;; ++redirects) {
    const URL& u = hop.url;
    if (u.scheme != "http" && u.scheme != "https") {
      return base::Fail(Failure(op, u, "unsupported protocol scheme " + base::Quote(u.scheme)));
    }
    if (u.host.empty()) return base::Fail(Failure(op, u, "no Host in request URL"));
    // The key goes only to the host it was configured for, and never from https to http.
    hop.send_key = LowerASCII(u.Hostname()) == origin_host && !(origin_https && u.scheme == "http");

    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    std::string timeout_text = "timeout after " + FormatDuration(options_.timeout);
    if (left <= 0) return base::Fail(Failure(op, u, timeout_text));

    std::string proxy = proxies.ProxyFor(u);
    Exchange ex;
    std::string message;
    long os_errno = 0;
    CURLcode rc = Perform(req, hop, proxy, static_cast<long>(left), ex, message, os_errno);

    std::string location = GetHeader(ex.headers, "Location");
    bool follow = IsRedirect(ex.status) && !location.empty() && ex.headers_complete;
    if (rc != CURLE_OK && !(follow && rc != CURLE_OPERATION_TIMEDOUT)) {
      if (ex.headers_complete && !follow) {
        // The answer arrived but its body did not: the caller decides what that means.
        Response resp = TakeAnswer(ex);
        resp.body_error = base::Error(rc == CURLE_OPERATION_TIMEDOUT
                                          ? timeout_text + " while reading the body"
                                          : LowerFirst(message));
        return resp;
      }
      std::string reason;
      if (rc == CURLE_OPERATION_TIMEDOUT) {
        reason = timeout_text;
      } else if (rc == CURLE_COULDNT_CONNECT && os_errno != 0) {
        reason = base::ErrnoText(static_cast<int>(os_errno));
        if (!proxy.empty()) reason = "proxyconnect " + proxy + ": " + reason;
      } else {
        reason = LowerFirst(message);
      }
      return base::Fail(Failure(op, u, reason));
    }

    if (follow) {
      char* next = nullptr;  // libcurl's resolution of Location against the current URL
      api_->easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &next);
      auto target = ParseURL(next != nullptr ? std::string_view(next) : std::string_view(location));
      if (!target) {
        return base::Fail(Failure(op, u, "failed to parse Location header " +
                                             base::Quote(location) + ": " +
                                             target.error().message()));
      }
      if (redirects == kMaxRedirects) {
        return base::Fail(Failure(op, *target, "stopped after " + std::to_string(kMaxRedirects) +
                                                   " redirects"));
      }
      // 301/302/303 turn into a GET without body; 307/308 repeat the request as it was.
      if (ex.status == 303 ? hop.method != "HEAD"
                           : (ex.status == 301 || ex.status == 302) && hop.method == "POST") {
        hop.method = "GET";
        hop.body.reset();
      }
      hop.url = std::move(*target);
      continue;
    }

    // libcurl decoded the body: the length and encoding received no longer describe it.
    if (auto enc = ex.headers.find("Content-Encoding");
        enc != ex.headers.end() && !(enc->second.size() == 1 &&
                                     LowerASCII(enc->second.front()) == "identity")) {
      ex.headers.erase(enc);
      ex.headers.erase("Content-Length");
    }
    return TakeAnswer(ex);
  }
}

Response CurlTransport::TakeAnswer(Exchange& ex) const {
  Response resp;
  resp.status_code = ex.status;
  resp.status = StatusLine(ex.status, ex.reason);
  long version = 0;
  api_->easy_getinfo(handle_, CURLINFO_HTTP_VERSION, &version);
  resp.proto = version == CURL_HTTP_VERSION_1_0   ? "HTTP/1.0"
               : version == CURL_HTTP_VERSION_2_0 ? "HTTP/2.0"
                                                  : "HTTP/1.1";
  resp.header = std::move(ex.headers);
  resp.body = std::move(ex.body);
  return resp;
}

}  // namespace

base::Result<std::shared_ptr<Transport>> NewCurlTransport(CurlOptions options) {
  const CurlAPI* api = QL_TRY(LoadCurl(options.library));
  CURL* handle = api->easy_init();
  if (handle == nullptr) return base::Fail("failed to create a libcurl handle");
  return std::shared_ptr<Transport>(new CurlTransport(api, handle, std::move(options)));
}

}  // namespace quaylock::client
