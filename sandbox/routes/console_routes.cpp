#include "sandbox/routes/console_routes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "base/mask.h"
#include "base/rfc3339.h"
#include "json/json.h"
#include "sandbox/console/files.h"
#include "sandbox/routes/body.h"
#include "sandbox/routes/render.h"
#include "sandbox/routes/request_filters.h"
#include "sandbox/world/store.h"

namespace quaylock::sandbox::console {
namespace {

std::string_view ContentType(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

Result<Reply> File(std::string_view name) {
  for (const ConsoleFile& f : ConsoleFiles()) {
    if (f.name == name) {
      Reply r;
      r.content_type = ContentType(name);
      r.body = f.bytes;
      return r;
    }
  }
  return base::Fail(StatusError(404, "no console file " + std::string(name)));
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

// A name of one label ("sandbox"): a container's, a service's or a host's on its own network.
bool OneLabel(std::string_view name) {
  return !name.empty() && name.size() <= 63 && name.front() != '-' && name.back() != '-' &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
         });
}

// With --operator-from, the Host names that other hosts reach the sandbox by: an address, or
// a name of one label. A rebinding page comes under its own site's name, which has a dot, and
// an address or a one-label name is the origin of the sandbox's own page (or of a host on
// the network, which could send its requests directly anyway).
bool OperatorHost(std::string_view host) {
  const std::string_view name = HostName(host);
  return LoopbackHost(host) || ParseIpAddress(name).has_value() || OneLabel(name);
}

bool FromAdmittedPeer(std::string_view peer, std::span<const IpNetwork> operator_from) {
  const std::optional<IpAddress> a = ParseIpAddress(peer);
  if (!a) return false;
  return IsLoopback(*a) || std::any_of(operator_from.begin(), operator_from.end(),
                                       [&](const IpNetwork& n) { return Contains(n, *a); });
}

void WriteTrouble(json::Writer& w, const Trouble& t) {
  w.BeginObject()
      .Key("fail_rate").Float(t.fail_rate.load())
      .Key("latency_ms").Int(t.latency_ms.load())
      .EndObject();
}

std::string PlatformLabel(const Reservation& r) {
  if (r.example) return "every platform";
  return r.platform_label.empty() ? base::maskString(r.platform) : r.platform_label;
}

// How long a list's pages are when the query does not say, and at most.
struct PageSizes {
  int64_t fallback;
  int64_t most;
};
constexpr PageSizes kMachinePage{500, 5000};
constexpr PageSizes kReservationPage{100, 1000};
// A machine's newest tickets that its details carry; the count says how many there are.
constexpr size_t kTicketsShown = 100;

// One page of a list as the query asks for it: `limit`, the cursor (`cursor_name`: the
// record the previous page ended with) and, where the list takes one, `filter_name`.
struct ListPage {
  size_t limit = 0;
  std::string cursor;
  std::string filter;
};

Result<ListPage> ParsePage(std::string_view query, std::string_view cursor_name, PageSizes sizes,
                           std::string_view filter_name = {}) {
  std::map<std::string, std::string> params = QL_TRY(ParseQuery(query));
  ListPage page;
  int64_t limit = sizes.fallback;
  for (const auto& [name, value] : params) {
    if (name == "limit") {
      limit = QL_TRY(ParseQueryInteger("limit", value));
      if (limit < 1 || limit > sizes.most) {
        return base::Fail(StatusError(400, "limit must be 1 to " + std::to_string(sizes.most)));
      }
    } else if (name == cursor_name) {
      page.cursor = value;
    } else if (!filter_name.empty() && name == filter_name) {
      page.filter = value;
    } else {
      std::string takes = "limit, " + std::string(cursor_name);
      if (!filter_name.empty()) takes += ", " + std::string(filter_name);
      return base::Fail(StatusError(400, "unknown parameter " + name + ": this list takes " + takes));
    }
  }
  page.limit = static_cast<size_t>(limit);
  return page;
}

Result<Reply> WithCell(const Call& c, bool blocked) {
  Cell cell = QL_TRY(c.world.SetCellBlocked(c.params[0], c.params[1], blocked));
  return JsonReply(200, [&](json::Writer& w) { WriteCell(w, cell, CellView::WithState); });
}

// Empties the request log, and the data file's copy of it, which a restart would read back.
void ForgetRequests(const Call& c) {
  c.requests.Clear();
  if (Store* store = c.world.store()) store->ClearRequests();
}

}  // namespace

Result<> CheckCaller(const Request& req, std::span<const IpNetwork> operator_from) {
  const bool others = !operator_from.empty();
  if (!FromAdmittedPeer(req.peer, operator_from)) {
    return base::Fail(StatusError(403, others ? "the console answers this machine and the networks of --operator-from only"
                                              : "the console answers this machine only (see --operator-from)"));
  }
  if (others ? !OperatorHost(req.host) : !LoopbackHost(req.host)) {
    return base::Fail(StatusError(403, others ? "the console answers loopback names, addresses and names of one label only"
                                              : "the console answers loopback names only"));
  }
  // A page from elsewhere may send a form here; only the console's own page may act.
  if (req.method != "GET" && req.method != "HEAD" && !req.origin.empty() &&
      req.origin != "http://" + req.host) {
    return base::Fail(StatusError(403, "operator actions are taken from the console's own page only"));
  }
  return {};
}

Result<Reply> Health(const Call&) {
  return JsonReply(200, [](json::Writer& w) { w.BeginObject().Key("status").String("ok").EndObject(); });
}

Result<Reply> Page(const Call& c) {
  if (c.req.method != "GET" && c.req.method != "HEAD") {
    return base::Fail(StatusError(405, "the console page takes GET"));
  }
  return File("index.html");
}

Result<Reply> Script(const Call&) { return File("console.js"); }

Result<Reply> Style(const Call&) { return File("console.css"); }

Result<Reply> OpenApi(const Call&) { return File("openapi.json"); }

Result<Reply> ListMachines(const Call& c) {
  const ListPage page = QL_TRY(ParsePage(c.query, "after", kMachinePage, "status"));
  std::optional<MachineStatus> status;
  if (!page.filter.empty()) {
    status = ParseMachineStatus(page.filter);
    if (!status) return base::Fail(StatusError(400, "status must be ONLINE, OFFLINE or MAINTENANCE"));
  }
  // One more than the page: whether a next page exists.
  std::optional<std::vector<const Machine*>> shown =
      c.world.MachinesAfter(page.cursor, status, page.limit + 1);
  if (!shown) return base::Fail(StatusError(400, "after: no machine " + page.cursor));
  const bool more = shown->size() > page.limit;
  if (more) shown->pop_back();
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("machines").BeginArray();
    for (const Machine* m : *shown) WriteMachine(w, *m, false);
    w.EndArray().Key("total").Int(static_cast<int64_t>(c.world.MachineCount(status)));
    if (more) w.Key("next_after").String(shown->back()->id);
    w.Key("trouble");
    WriteTrouble(w, c.faults.trouble());
    w.EndObject();
  });
}

Result<Reply> ShowMachine(const Call& c) {
  const Machine* m = QL_TRY(c.world.GetMachine(c.params[0]));
  const std::span<const Maintenance* const> tickets = c.world.TicketsOf(m->id);
  const std::span<const Maintenance* const> newest =
      tickets.last(std::min(tickets.size(), kTicketsShown));
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("machine");
    WriteMachine(w, *m, false);
    w.Key("cells").BeginArray();
    for (const Cell& cell : m->cells) WriteCell(w, cell, CellView::ForOperator);
    w.EndArray().Key("maintenances").BeginArray();
    for (const Maintenance* t : newest) WriteMaintenance(w, *t);
    w.EndArray().Key("maintenance_count").Int(static_cast<int64_t>(tickets.size())).EndObject();
  });
}

Result<Reply> SetMachineStatus(const Call& c) {
  json::Value body = QL_TRY(ParseObjectBody(c.req.body, false));
  std::string name = QL_TRY(Members(body).RequiredString("status"));
  std::optional<MachineStatus> status = ParseMachineStatus(name);
  if (!status) return base::Fail(StatusError(400, "status must be ONLINE, OFFLINE or MAINTENANCE"));
  const Machine* m = QL_TRY(c.world.SetMachineStatus(c.params[0], *status));
  return JsonReply(200, [&](json::Writer& w) { WriteMachine(w, *m, false); });
}

Result<Reply> BlockCell(const Call& c) { return WithCell(c, true); }

Result<Reply> FreeCell(const Call& c) { return WithCell(c, false); }

Result<Reply> Keypad(const Call& c) {
  json::Value body = QL_TRY(ParseObjectBody(c.req.body, false));
  const std::string code = QL_TRY(Members(body).RequiredString("code"));
  Reservation r = QL_TRY(c.world.Keypad(c.params[0], code));
  return JsonReply(200, [&](json::Writer& w) { WriteReservation(w, c.world, r); });
}

Result<Reply> ShowClock(const Call& c) {
  const int64_t now = c.world.Now();
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("now").String(base::Rfc3339(now)).Key("frozen").Bool(c.world.clock().frozen()).EndObject();
  });
}

Result<Reply> AdvanceClock(const Call& c) {
  // A century at most: the clock's time stays far from overflowing.
  constexpr int64_t kMostSeconds = int64_t{100} * 366 * 86400;
  json::Value body = QL_TRY(ParseObjectBody(c.req.body, false));
  const std::optional<int64_t> seconds = QL_TRY(Members(body).Integer("advance_seconds"));
  if (!seconds) return base::Fail(StatusError(400, "advance_seconds is required"));
  if (*seconds < 1 || *seconds > kMostSeconds) {
    return base::Fail(StatusError(400, "advance_seconds must be 1 to " + std::to_string(kMostSeconds)));
  }
  const ClockAdvance moved = QL_TRY(c.world.AdvanceClock(*seconds));
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject()
        .Key("now").String(base::Rfc3339(moved.now))
        .Key("frozen").Bool(c.world.clock().frozen())
        .Key("happened").Int(moved.happened)
        .EndObject();
  });
}

Result<Reply> ListReservations(const Call& c) {
  const ListPage page = QL_TRY(ParsePage(c.query, "before", kReservationPage));
  std::optional<std::span<const Reservation* const>> shown =
      c.world.ReservationsBefore(page.cursor, page.limit);
  if (!shown) return base::Fail(StatusError(400, "before: no reservation " + page.cursor));
  const std::vector<const Reservation*>& all = c.world.AllReservations();
  const bool more = !shown->empty() && shown->front() != all.front();
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("reservations").BeginArray();
    // Newest first, as the page shows them.
    for (auto it = shown->rbegin(); it != shown->rend(); ++it) {
      w.BeginObject().Key("platform").String(PlatformLabel(**it)).Key("reservation");
      WriteReservation(w, c.world, **it);
      w.EndObject();
    }
    w.EndArray().Key("total").Int(static_cast<int64_t>(all.size()));
    if (more) w.Key("next_before").String(shown->front()->id);
    w.EndObject();
  });
}

Result<Reply> EndGracePeriod(const Call& c) {
  Reservation r = QL_TRY(c.world.EndGracePeriod(c.params[0]));
  return JsonReply(200, [&](json::Writer& w) { WriteReservation(w, c.world, r); });
}

Result<Reply> ListRequests(const Call& c) {
  const RequestQuery q = QL_TRY(ParseRequestQuery(c.query));
  std::vector<LoggedRequest> entries = c.requests.Select(q);
  return JsonReply(200, [&](json::Writer& w) {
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
          .Key("body").String(e.body)
          .Key("answer_body").String(e.answer_body)
          .Key("answer_bytes").Int(static_cast<int64_t>(e.answer_bytes))
          .Key("answer_truncated").Bool(e.answer_bytes > e.answer_body.size());
      if (!e.fault.empty()) w.Key("fault").String(e.fault);
      if (!e.note.empty()) w.Key("note").String(e.note);
      w.EndObject();
    }
    w.EndArray().EndObject();
  });
}

Result<Reply> ClearRequests(const Call& c) {
  ForgetRequests(c);
  return JsonReply(200, [](json::Writer& w) { w.BeginObject().Key("cleared").Bool(true).EndObject(); });
}

Result<Reply> ResetWorld(const Call& c) {
  QL_TRY_VOID(c.world.Reset());
  ForgetRequests(c);
  return JsonReply(200, [](json::Writer& w) { w.BeginObject().Key("reset").Bool(true).EndObject(); });
}

Result<Reply> ShowSettings(const Call& c) {
  return JsonReply(200, [&](json::Writer& w) { WriteTrouble(w, c.faults.trouble()); });
}

Result<Reply> ChangeSettings(const Call& c) {
  json::Value body = QL_TRY(ParseObjectBody(c.req.body, false));
  Members m(body);
  std::optional<double> rate = QL_TRY(m.Number("fail_rate"));
  std::optional<int64_t> latency = QL_TRY(m.Integer("latency_ms"));
  if (rate && !(*rate >= 0 && *rate <= 1)) {
    return base::Fail(StatusError(400, "fail_rate must be 0 to 1"));
  }
  if (latency && (*latency < 0 || *latency > 600000)) {
    return base::Fail(StatusError(400, "latency_ms must be 0 to 600000"));
  }
  if (rate) c.faults.trouble().fail_rate = *rate;
  if (latency) c.faults.trouble().latency_ms = static_cast<int>(*latency);
  return ShowSettings(c);
}

Result<Reply> ListFaults(const Call& c) {
  const std::vector<FaultRule> rules = c.faults.List();
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("faults").BeginArray();
    for (const FaultRule& r : rules) WriteFaultRule(w, r);
    w.EndArray().EndObject();
  });
}

Result<Reply> AddFault(const Call& c) {
  const FaultRule r = c.faults.Add(QL_TRY(ParseFaultRule(c.req.body)));
  return JsonReply(201, [&](json::Writer& w) { WriteFaultRule(w, r); });
}

Result<Reply> ClearFaults(const Call& c) {
  c.faults.Clear();
  return JsonReply(200, [](json::Writer& w) { w.BeginObject().Key("cleared").Bool(true).EndObject(); });
}

Result<Reply> RemoveFault(const Call& c) {
  if (!c.faults.Remove(c.params[0])) {
    return base::Fail(StatusError(404, "fault rule " + c.params[0] + " not found"));
  }
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("removed").String(c.params[0]).EndObject();
  });
}

}  // namespace quaylock::sandbox::console
