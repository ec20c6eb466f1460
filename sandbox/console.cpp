#include "sandbox/console.h"

#include <arpa/inet.h>

#include <charconv>
#include <utility>

#include "base/mask.h"
#include "json/json.h"
#include "sandbox/api.h"
#include "sandbox/body.h"
#include "sandbox/render.h"

namespace quaylock::sandbox {
namespace {

ConsoleReply Refuse(int status, std::string_view message) {
  return ConsoleReply{status, "application/json", ErrorBody(status, message)};
}

template <class F>
ConsoleReply Json(F&& write) {
  json::Writer w;
  write(w);
  Result<std::string> body = std::move(w).Finish();
  if (!body) return Refuse(500, body.error().message());
  return ConsoleReply{200, "application/json", std::move(*body)};
}

ConsoleReply FromResult(const Error& e) { return Refuse(StatusOf(e), e.message()); }

std::string_view ContentType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

ConsoleReply File(std::string_view name) {
  for (const ConsoleFile& f : ConsoleFiles()) {
    if (f.name == name) return ConsoleReply{200, std::string(ContentType(name)), std::string(f.bytes)};
  }
  return Refuse(404, "no console file " + std::string(name));
}

// The host part of a Host header value ("127.0.0.1:8080", "[::1]:8080", "localhost").
std::string_view HostName(std::string_view host) {
  if (host.starts_with('[')) return host.substr(1, host.find(']') - 1);
  return host.substr(0, host.rfind(':'));
}

// The console answers only names that reach this machine, so a web page elsewhere cannot
// read it through a name it rebinds to 127.0.0.1.
bool LoopbackHost(std::string_view host) {
  const std::string name(HostName(host));
  in_addr v4{};
  return name == "localhost" || name == "::1" ||
         (inet_pton(AF_INET, name.c_str(), &v4) == 1 && name.starts_with("127."));
}

void WriteTrouble(json::Writer& w, const Trouble& t) {
  w.BeginObject()
      .Key("fail_rate").Float(t.fail_rate.load())
      .Key("latency_ms").Int(t.latency_ms.load())
      .EndObject();
}

std::string_view StateName(const Cell& c) { return c.blocked ? "BLOCKED" : Name(c.state); }

std::string Platform(const Reservation& r) {
  return r.example ? "every platform" : base::maskString(r.platform);
}

std::vector<std::string> Segments(std::string_view rest) {
  std::vector<std::string> seg;
  for (;;) {
    const size_t slash = rest.find('/');
    seg.push_back(PercentDecode(rest.substr(0, slash), false).value_or(""));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return seg;
}

}  // namespace

bool IsConsolePath(std::string_view path) {
  return path == "/" || path.starts_with(kConsolePrefix);
}

bool IsConsoleRead(std::string_view method, std::string_view path) {
  return (method == "GET" || method == "HEAD") && IsConsolePath(path);
}

void RequestLog::Add(LoggedRequest r) {
  if (!r.api_key.empty()) r.api_key = base::maskString(r.api_key);
  std::lock_guard<std::mutex> lock(mu_);
  r.seq = next_++;
  entries_.push_back(std::move(r));
  if (entries_.size() > kKeep) entries_.pop_front();
}

std::vector<LoggedRequest> RequestLog::After(uint64_t seq, size_t max) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<LoggedRequest> out;
  // Numbers are consecutive, so the first one wanted is found by arithmetic.
  size_t i = 0;
  if (!entries_.empty() && seq >= entries_.front().seq) {
    i = static_cast<size_t>(seq - entries_.front().seq + 1);
  }
  for (; i < entries_.size() && out.size() < max; ++i) out.push_back(entries_[i]);
  return out;
}

ConsoleReply Console::Handle(const ConsoleRequest& req) {
  if (!LoopbackHost(req.host)) return Refuse(403, "the console answers loopback names only");
  // A page from elsewhere may send a form here; only the console's own page may act.
  if (req.method != "GET" && req.method != "HEAD" && !req.origin.empty() &&
      req.origin != "http://" + req.host) {
    return Refuse(403, "operator actions are taken from the console's own page only");
  }
  std::string_view target = req.target;
  const size_t qmark = target.find('?');
  const std::string_view path = target.substr(0, qmark);
  const std::string_view query =
      qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  if (path == "/") {
    if (req.method != "GET" && req.method != "HEAD") return Refuse(405, "the console page takes GET");
    return File("index.html");
  }
  return Route(req, Segments(path.substr(kConsolePrefix.size())), query);
}

ConsoleReply Console::Route(const ConsoleRequest& req, const std::vector<std::string>& seg,
                            std::string_view query) {
  const bool get = req.method == "GET" || req.method == "HEAD";
  const bool post = req.method == "POST";
  const size_t n = seg.size();
  if (n == 1 && get && (seg[0] == "console.js" || seg[0] == "console.css")) return File(seg[0]);

  std::unique_lock<std::mutex> lock(mu_);
  world_.Refresh();
  if (n == 1 && seg[0] == "machines" && get) {
    return Json([&](json::Writer& w) {
      w.BeginObject().Key("machines").BeginArray();
      for (const Machine& m : world_.machines()) WriteMachine(w, m, false);
      w.EndArray().Key("trouble");
      WriteTrouble(w, trouble_);
      w.EndObject();
    });
  }
  if (n == 2 && seg[0] == "machines" && get) {
    Result<const Machine*> m = world_.GetMachine(seg[1]);
    if (!m) return FromResult(m.error());
    return Json([&](json::Writer& w) {
      w.BeginObject().Key("machine");
      WriteMachine(w, **m, false);
      w.Key("cells").BeginArray();
      for (const Cell& c : (*m)->cells) {
        w.BeginObject()
            .Key("cell_id").String(c.id)
            .Key("size").String(Name(c.size))
            .Key("cooling").Bool(c.cooling)
            .Key("heating").Bool(c.heating)
            .Key("state").String(StateName(c));
        if (c.state != CellState::Free && !c.holder.empty()) w.Key("reservation_id").String(c.holder);
        w.EndObject();
      }
      w.EndArray().Key("maintenances").BeginArray();
      for (const Maintenance& t : world_.maintenances()) {
        if (t.machine_id == (*m)->id) WriteMaintenance(w, t);
      }
      w.EndArray().EndObject();
    });
  }
  if (n == 3 && seg[0] == "machines" && seg[2] == "status" && post) {
    Result<json::Value> body = ParseObjectBody(req.body, false);
    if (!body) return FromResult(body.error());
    Result<std::string> name = Members(*body).RequiredString("status");
    if (!name) return FromResult(name.error());
    std::optional<MachineStatus> status = ParseMachineStatus(*name);
    if (!status) return Refuse(400, "status must be ONLINE, OFFLINE or MAINTENANCE");
    Result<const Machine*> m = world_.SetMachineStatus(seg[1], *status);
    if (!m) return FromResult(m.error());
    return Json([&](json::Writer& w) { WriteMachine(w, **m, false); });
  }
  if (n == 5 && seg[0] == "machines" && seg[2] == "cells" && (seg[4] == "block" || seg[4] == "free") &&
      post) {
    Result<Cell> c = world_.SetCellBlocked(seg[1], seg[3], seg[4] == "block");
    if (!c) return FromResult(c.error());
    return Json([&](json::Writer& w) { WriteCell(w, *c, true); });
  }
  if (n == 1 && seg[0] == "reservations" && get) {
    return Json([&](json::Writer& w) {
      w.BeginObject().Key("reservations").BeginArray();
      for (const Reservation* r : world_.AllReservations()) {
        w.BeginObject().Key("platform").String(Platform(*r)).Key("reservation");
        WriteReservation(w, world_, *r);
        w.EndObject();
      }
      w.EndArray().EndObject();
    });
  }
  if (n == 3 && seg[0] == "reservations" && seg[2] == "expire-grace" && post) {
    Result<Reservation> r = world_.ExpireGrace(seg[1]);
    if (!r) return FromResult(r.error());
    return Json([&](json::Writer& w) { WriteReservation(w, world_, *r); });
  }
  lock.unlock();  // the rest needs no world

  if (n == 1 && seg[0] == "requests" && get) {
    uint64_t after = 0;
    Result<std::map<std::string, std::string>> params = ParseQuery(query);
    if (!params) return FromResult(params.error());
    if (auto it = params->find("after"); it != params->end()) {
      Result<int64_t> v = ParseQueryInteger("after", it->second);
      if (!v) return FromResult(v.error());
      after = *v < 0 ? 0 : static_cast<uint64_t>(*v);
    }
    std::vector<LoggedRequest> entries = log_.After(after, 1000);
    return Json([&](json::Writer& w) {
      w.BeginObject().Key("requests").BeginArray();
      for (const LoggedRequest& e : entries) {
        w.BeginObject()
            .Key("seq").Int(static_cast<int64_t>(e.seq))
            .Key("at_ms").Int(e.at_ms)
            .Key("method").String(e.method)
            .Key("target").String(e.target)
            .Key("status").Int(e.status)
            .Key("latency_ms").Float(e.latency_ms)
            .Key("request_id").String(e.request_id)
            .Key("api_key").String(e.api_key)
            .Key("injected").Bool(e.injected)
            .EndObject();
      }
      w.EndArray()
          .Key("last").Int(static_cast<int64_t>(entries.empty() ? after : entries.back().seq))
          .EndObject();
    });
  }
  if (n == 1 && seg[0] == "settings" && (get || post)) {
    if (post) {
      Result<json::Value> body = ParseObjectBody(req.body, false);
      if (!body) return FromResult(body.error());
      Members m(*body);
      Result<std::optional<double>> rate = m.Number("fail_rate");
      if (!rate) return FromResult(rate.error());
      Result<std::optional<int64_t>> latency = m.Integer("latency_ms");
      if (!latency) return FromResult(latency.error());
      if (*rate && !(**rate >= 0 && **rate <= 1)) return Refuse(400, "fail_rate must be 0 to 1");
      if (*latency && (**latency < 0 || **latency > 600000)) {
        return Refuse(400, "latency_ms must be 0 to 600000");
      }
      if (*rate) trouble_.fail_rate = **rate;
      if (*latency) trouble_.latency_ms = static_cast<int>(**latency);
    }
    return Json([&](json::Writer& w) { WriteTrouble(w, trouble_); });
  }
  return Refuse(404, "no console route for " + req.method + " " +
                        std::string(std::string_view(req.target).substr(0, req.target.find('?'))));
}

}  // namespace quaylock::sandbox
