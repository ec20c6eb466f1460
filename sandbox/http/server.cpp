#include "sandbox/http/server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/mask.h"
#include "sandbox/http/connections.h"
#include "sandbox/routes/render.h"
#include "sandbox/routes/router.h"
#include "sandbox/world/store.h"

namespace quaylock::sandbox {
namespace {

void EchoRequestId(const httplib::Request& req, httplib::Response& res) {
  if (req.has_header("X-Request-ID") && !res.has_header("X-Request-ID")) {
    res.set_header("X-Request-ID", req.get_header_value("X-Request-ID"));
  }
}

// Why a request shows no method: the library could not read its first line as HTTP. Far the
// most common cause is a client speaking TLS (an https:// URL) to this plain-HTTP port; its
// handshake starts with the bytes 0x16 0x03, which the library leaves in the method when the
// line parses at all, and otherwise leaves nothing.
std::string NotHttpNote(const httplib::Request& req) {
  if (req.method.starts_with("\x16\x03") || (req.method.empty() && req.target.empty())) {
    return "not HTTP: TLS handshake on a plain-HTTP port";
  }
  return "";
}

}  // namespace

int64_t SystemClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// `clock` set as the options say.
WorldClock& Set(WorldClock& clock, const std::optional<ClockSetting>& setting) {
  if (setting) clock.Restore(*setting);
  return clock;
}

// The world the options name: the stored one, or a new one from the seed.
World MakeWorld(ServerOptions& options, WorldClock& clock) {
  if (!options.world) {
    World w(options.seed, options.machines, clock);
    if (options.examples) w.AddExamples();
    w.SetAutopilot(options.autopilot);
    return w;
  }
  World w(std::move(*options.world), clock);
  w.SetSeeding(Seeding{options.seed, options.machines, options.examples});
  // After the seeding: the autopilot's plan is drawn from the seed.
  w.SetAutopilot(options.autopilot);
  options.world.reset();
  return w;
}

}  // namespace

struct Server::Impl {
  Impl(ServerOptions o, WorldClock::Source real, base::Output* l)
      : options(std::move(o)),
        clock(std::move(real)),
        world(MakeWorld(options, Set(clock, options.clock))),
        router(world, options.api_keys, options.seed, options.operator_from),
        log(l) {
    // What --fail-rate and --latency start with; the console changes it later.
    router.faults().trouble().fail_rate = options.fail_rate;
    router.faults().trouble().latency_ms = options.latency_ms;
    world.SetStore(options.store);
    for (LoggedRequest& r : options.requests) router.requests().Add(std::move(r));
    options.requests.clear();
  }

  void Handle(const httplib::Request& req, httplib::Response& res);
  void Log(const httplib::Request& req, const httplib::Response& res);
  // Until `ticking` is cleared: what falls due on a running clock is run as it comes, so its
  // events go out with no request to bring the world to the present.
  void Tick();

  ServerOptions options;
  WorldClock clock;  // before the world, which reads it
  World world;
  Router router;
  base::Output* log;
  std::mutex log_mu;
  ConnectionServer http;
  std::atomic<bool> serving{false};
  std::mutex tick_mu;
  std::condition_variable tick_cv;
  bool ticking = false;  // under tick_mu
  std::atomic<bool> stop_requested{false};
  int listen_fd = -1;  // the socket the library last made for listening
};

void Server::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  Request r{req.method, req.target, std::nullopt, req.body, req.get_header_value("Host"),
            req.get_header_value("Origin"), req.remote_addr};
  if (req.has_header("X-API-Key")) r.api_key = req.get_header_value("X-API-Key");
  Reply reply = router.Handle(r);
  if (Exchange* ex = http.ExchangeOf(req)) {
    ex->injected = reply.injected;
    ex->fault = reply.fault;
    ex->cut = reply.cut;
    ex->answer = reply.body.substr(0, RequestLog::kKeepBody);
    ex->answer_bytes = reply.body.size();
  }
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type);
  if (!reply.allow.empty()) res.set_header("Allow", reply.allow);
  if (reply.retry_after_s > 0) res.set_header("Retry-After", std::to_string(reply.retry_after_s));
  if (IsConsolePath(SplitTarget(req.target).path)) {
    res.set_header("Cache-Control", "no-store");
    // Workers serve one connection at a time; a page polling over a kept-alive connection
    // would hold one of them for good and leave the API one fewer.
    res.set_header("Connection", "close");
  }
  EchoRequestId(req, res);
}

void Server::Impl::Log(const httplib::Request& req, const httplib::Response& res) {
  // A request whose head could not be read has no exchange: no time, no simulated failure.
  const Exchange* ex = http.ExchangeOf(req);
  const double ms =
      ex != nullptr
          ? std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ex->start)
                .count()
          : 0;
  const bool injected = ex != nullptr && ex->injected;
  // Answers the library made by itself (a garbled request, an oversized body) are not
  // compressed: their body is the one on the response.
  const bool handled = ex != nullptr && ex->answer;
  std::string answer = handled ? *ex->answer : res.body.substr(0, RequestLog::kKeepBody);
  const size_t answer_bytes = handled ? ex->answer_bytes : res.body.size();
  // An open page would flood the log.
  if (IsConsoleRead(req.method, SplitTarget(req.target).path)) return;
  LoggedRequest entry;
  entry.at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  entry.method = req.method;
  entry.target = req.target;
  // A cut connection was answered nothing: no status, and a note of how it ended.
  const Cut cut = ex != nullptr ? ex->cut : Cut::None;
  entry.status = cut == Cut::None ? res.status : 0;
  entry.latency_ms = ms;
  entry.request_id = req.get_header_value("X-Request-ID");
  entry.api_key = req.get_header_value("X-API-Key");
  entry.injected = injected;
  entry.body = req.body;
  entry.answer_bytes = answer_bytes;
  entry.answer_body = std::move(answer);
  entry.fault = ex != nullptr ? ex->fault : "";
  entry.note = cut == Cut::Drop    ? "connection closed with no answer (simulated)"
               : cut == Cut::Reset ? "connection reset with no answer (simulated)"
                                   : NotHttpNote(req);
  if (options.store != nullptr) {
    LoggedRequest kept = entry;  // never the key itself in the file
    if (!kept.api_key.empty()) kept.api_key = base::maskString(kept.api_key);
    options.store->LogRequest(kept);
  }
  router.requests().Add(std::move(entry));
  if (log == nullptr) return;
  char tail[48];
  std::snprintf(tail, sizeof tail, " %d %.1fms\n", entry.status, ms);
  // The target never holds the key: keys travel in a header only.
  std::string line = req.method + " " + req.target + tail;
  std::lock_guard<std::mutex> lock(log_mu);
  (void)log->Write(line);
}

Server::Server(ServerOptions options, WorldClock::Source real, base::Output* log)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(real), log)) {
  Impl& s = *impl_;
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.Handle(req, res); };
  // One catch-all per method: the router does all routing, so unknown paths and wrong
  // methods get our JSON errors rather than the library's empty ones.
  s.http.Get(".*", handler);
  s.http.Post(".*", handler);
  s.http.Put(".*", handler);
  s.http.Patch(".*", handler);
  s.http.Delete(".*", handler);
  s.http.Options(".*", handler);
  s.http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    // A request with neither Content-Length nor Transfer-Encoding has no body, but the
    // library would wait for one until its read timeout. `curl -X POST URL` sends exactly
    // that (and so do the client's --dump lines for the reservation actions), so answer
    // such requests here, before the library starts reading.
    if (req.method != "GET" && req.method != "HEAD" && !req.has_header("Content-Length") &&
        !req.has_header("Transfer-Encoding")) {
      s.Handle(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Errors the library answers by itself (garbled requests, oversized bodies) get our body.
  s.http.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string message(ErrorWord(res.status));
        std::replace(message.begin(), message.end(), '_', ' ');
        res.set_content(ErrorBody(res.status, message), "application/json");
        EchoRequestId(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.http.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(ErrorBody(500, "internal error"), "application/json");
        EchoRequestId(req, res);
      });
  s.http.set_logger(
      [&s](const httplib::Request& req, const httplib::Response& res) { s.Log(req, res); });
  // The library's default adds SO_REUSEPORT, which lets a second sandbox bind the same port
  // and take half of the first one's connections. Reusing an address in TIME_WAIT is enough.
  s.http.set_socket_options([&s](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    s.listen_fd = sock;
  });
  s.http.set_payload_max_length(1 << 20);
  // The library writes an answer's head and body separately; with Nagle's algorithm the body
  // then waits for the client's delayed ACK, some 40 ms per request on a kept-alive connection.
  s.http.set_tcp_nodelay(true);
  // Workers, kept-alive connections and slow clients: see ConnectionServer. A connection is
  // closed after 2 s of silence, never after a number of requests.
}

void Server::Impl::Tick() {
  // A deadline falls due on a whole second; a quarter of a second late at the most.
  constexpr auto kEvery = std::chrono::milliseconds(250);
  std::unique_lock<std::mutex> lock(tick_mu);
  while (ticking) {
    tick_cv.wait_for(lock, kEvery, [this] { return !ticking; });
    if (!ticking) break;
    lock.unlock();
    router.RunDue();
    lock.lock();
  }
}

Server::~Server() = default;

Result<int> Server::Bind() {
  Impl& s = *impl_;
  errno = 0;
  int port = s.options.port;
  if (port == 0) {
    port = s.http.bind_to_any_port(s.options.host);
  } else if (!s.http.bind_to_port(s.options.host, port)) {
    port = -1;
  }
  if (port < 0) {
    std::string why = errno != 0 ? std::string(": ") + std::strerror(errno) : "";
    return base::Fail("cannot listen on " + s.options.host + ":" + std::to_string(s.options.port) +
                      why);
  }
  // The library listens with a backlog of 5: a burst of new clients overflows it, and each
  // connection dropped that way waits a second for its SYN to be sent again. Listening again
  // on the bound socket only raises the backlog.
  if (s.listen_fd >= 0) ::listen(s.listen_fd, SOMAXCONN);
  return port;
}

Result<> Server::Serve() {
  Impl& s = *impl_;
  s.serving = true;
  if (s.stop_requested) {
    s.serving = false;
    return {};
  }
  {
    std::lock_guard<std::mutex> lock(s.tick_mu);
    s.ticking = true;
  }
  std::thread ticker([&s] { s.Tick(); });
  const bool ok = s.http.listen_after_bind();
  {
    std::lock_guard<std::mutex> lock(s.tick_mu);
    s.ticking = false;
  }
  s.tick_cv.notify_all();
  ticker.join();
  s.serving = false;
  if (!ok) return base::Fail("the listening socket failed");
  return {};
}

void Server::Stop() {
  Impl& s = *impl_;
  s.stop_requested = true;
  // Serve may be between its check and the accept loop; wait for the loop to exist, since
  // stopping a server that is not running yet does nothing.
  while (s.serving && !s.http.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.http.stop();
}

}  // namespace quaylock::sandbox
