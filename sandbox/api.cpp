#include "sandbox/api.h"

#include <utility>

#include "json/json.h"
#include "sandbox/body.h"
#include "sandbox/render.h"

namespace quaylock::sandbox {
namespace {

template <class F>
Result<ApiReply> JsonReply(int status, F&& write) {
  json::Writer w;
  write(w);
  std::string body = QL_TRY(std::move(w).Finish());
  return ApiReply{status, std::move(body), ""};
}

ApiReply MethodNotAllowed(std::string_view method, std::string_view allow) {
  ApiReply r = ErrorReply(405, "method " + std::string(method) + " is not allowed here; use " +
                                   std::string(allow));
  r.allow = std::string(allow);
  return r;
}

// Compares without stopping at the first difference, so timing says little about a key.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

// The platform a request acts for: its API key, checked by Authorize before routing.
std::string Platform(const ApiRequest& req) { return req.api_key.value_or(""); }

}  // namespace

ApiReply ErrorReply(int status, std::string_view message) {
  return ApiReply{status, ErrorBody(status, message), ""};
}

std::optional<ApiReply> Api::Authorize(const ApiRequest& req) const {
  if (!req.api_key || req.api_key->empty()) {
    return ErrorReply(403, "missing API key: send it in the X-API-Key header");
  }
  bool known = false;
  for (const std::string& k : keys_) known |= SameKey(*req.api_key, k);
  if (!known) return ErrorReply(403, "invalid API key");
  return std::nullopt;
}

ApiReply Api::Route(const ApiRequest& req) {
  std::string_view target = req.target;
  const size_t qmark = target.find('?');
  const std::string_view path = target.substr(0, qmark);
  const std::string_view query =
      qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  // HEAD is answered like GET; the HTTP layer drops the body.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;

  auto no_route = [&] { return ErrorReply(404, "no route for " + std::string(path)); };
  if (!path.starts_with(kApiPrefix)) return no_route();
  std::string_view rest = path.substr(kApiPrefix.size());
  if (rest.empty() || rest[0] != '/') return no_route();
  rest.remove_prefix(1);

  // Split before decoding, so an encoded slash stays inside its identifier.
  std::vector<std::string> seg;
  for (;;) {
    const size_t slash = rest.find('/');
    std::optional<std::string> s = PercentDecode(rest.substr(0, slash), false);
    if (!s) return ErrorReply(400, "malformed percent-encoding in path");
    seg.push_back(std::move(*s));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  Result<ApiReply> reply = [&]() -> Result<ApiReply> {
    const size_t n = seg.size();
    if (n == 1 && seg[0] == "echo") {
      if (method == "POST") return Echo(req);
      return MethodNotAllowed(method, "POST");
    }
    if (n == 1 && seg[0] == "maintenances") {
      if (method == "POST") return RequestMaintenance(req);
      return MethodNotAllowed(method, "POST");
    }
    if (n == 1 && seg[0] == "reservations") {
      if (method == "GET") return ListReservations(req, query);
      if (method == "POST") return CreateReservation(req);
      return MethodNotAllowed(method, "GET, POST");
    }
    if (n == 2 && seg[0] == "machines" && seg[1] == "search") {
      if (method == "POST") return SearchMachines(req);
      return MethodNotAllowed(method, "POST");
    }
    if (n == 2 && seg[0] == "machines") {
      if (method == "GET") return GetMachine(seg[1]);
      return MethodNotAllowed(method, "GET");
    }
    if (n == 2 && seg[0] == "reservations") {
      if (method == "GET") return GetReservation(req, seg[1]);
      return MethodNotAllowed(method, "GET");
    }
    if (n == 3 && seg[0] == "reservations" &&
        (seg[2] == "dropoffs" || seg[2] == "pickups" || seg[2] == "deletes" ||
         seg[2] == "abandons" || seg[2] == "open-door")) {
      if (method == "POST") return ReservationAction(req, seg[1], seg[2]);
      return MethodNotAllowed(method, "POST");
    }
    return no_route();
  }();
  if (!reply) return ErrorReply(StatusOf(reply.error()), reply.error().message());
  return std::move(*reply);
}

Result<ApiReply> Api::Echo(const ApiRequest& req) {
  json::Value body = QL_TRY(ParseObjectBody(req.body, false));
  Members m(body);
  std::string message = QL_TRY(m.RequiredString("message"));
  const int64_t now = world_.Now();
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject()
        .Key("message").String(message)
        .Key("received_at").String(Rfc3339(now))
        .EndObject();
  });
}

Result<ApiReply> Api::GetMachine(std::string_view id) {
  const Machine* m = QL_TRY(world_.GetMachine(id));
  return JsonReply(200, [&](json::Writer& w) { WriteMachine(w, *m, true); });
}

Result<ApiReply> Api::SearchMachines(const ApiRequest& req) {
  json::Value body = QL_TRY(ParseObjectBody(req.body, false));
  Members m(body);
  SearchQuery q;
  q.latitude = QL_TRY(m.RequiredNumber("latitude"));
  q.longitude = QL_TRY(m.RequiredNumber("longitude"));
  q.radius = QL_TRY(m.RequiredNumber("radius"));
  q.only_available_lockers = QL_TRY(m.Bool("only_available_lockers"));
  q.packaging_width = QL_TRY(m.Number("packaging_width"));
  q.packaging_height = QL_TRY(m.Number("packaging_height"));
  q.packaging_depth = QL_TRY(m.Number("packaging_depth"));
  q.packaging_weight = QL_TRY(m.Number("packaging_weight"));
  q.cooling_required = QL_TRY(m.Bool("cooling_required"));
  q.heating_required = QL_TRY(m.Bool("heating_required"));
  q.limit = QL_TRY(m.Integer("limit"));
  std::vector<SearchHit> hits = QL_TRY(world_.Search(q));
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("machines").BeginArray();
    for (const SearchHit& h : hits) WriteMachine(w, *h.machine, false, &h);
    w.EndArray().EndObject();
  });
}

Result<ApiReply> Api::CreateReservation(const ApiRequest& req) {
  json::Value body = QL_TRY(ParseObjectBody(req.body, false));
  Members m(body);
  CreateReservationRequest r;
  r.machine_id = QL_TRY(m.RequiredString("machine_id"));
  r.platform_order_id = QL_TRY(m.RequiredString("platform_order_id"));
  const json::Value* packaging = m.Get("packaging");
  if (packaging == nullptr) return base::Fail(ApiError(400, "packaging is required"));
  if (packaging->kind != json::Kind::Object) {
    return base::Fail(ApiError(400, "packaging must be an object"));
  }
  Members p(*packaging, "packaging.");
  r.packaging.width = QL_TRY(p.Number("width")).value_or(0);
  r.packaging.height = QL_TRY(p.Number("height")).value_or(0);
  r.packaging.depth = QL_TRY(p.Number("depth")).value_or(0);
  r.packaging.weight = QL_TRY(p.Number("weight")).value_or(0);
  r.packaging.cooling_required = QL_TRY(p.Bool("cooling_required")).value_or(false);
  r.packaging.heating_required = QL_TRY(p.Bool("heating_required")).value_or(false);
  r.notes = QL_TRY(m.String("notes"));
  r.eta_minutes = QL_TRY(m.Integer("eta_minutes"));
  r.webhook_url = QL_TRY(m.String("webhook_url"));
  r.grace_period_dropoff = QL_TRY(m.Integer("grace_period_dropoff"));
  r.grace_period_pickup = QL_TRY(m.Integer("grace_period_pickup"));
  CreateOutcome out = QL_TRY(world_.CreateReservation(Platform(req), r));
  return JsonReply(out.created ? 201 : 200,
                   [&](json::Writer& w) { WriteReservation(w, world_, out.reservation); });
}

Result<ApiReply> Api::ListReservations(const ApiRequest& req, std::string_view query) {
  std::map<std::string, std::string> params = QL_TRY(ParseQuery(query));
  ListQuery q;
  if (auto it = params.find("page_size"); it != params.end()) {
    q.page_size = QL_TRY(ParseQueryInteger("page_size", it->second));
  }
  if (auto it = params.find("page_token"); it != params.end()) q.page_token = it->second;
  if (auto it = params.find("created_after"); it != params.end()) {
    q.created_after = QL_TRY(ParseQueryInteger("created_after", it->second));
  }
  ReservationPage page = QL_TRY(world_.ListOngoing(Platform(req), q));
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("reservations").BeginArray();
    for (const Reservation& r : page.reservations) WriteReservation(w, world_, r);
    w.EndArray();
    if (!page.next_page_token.empty()) w.Key("next_page_token").String(page.next_page_token);
    w.EndObject();
  });
}

Result<ApiReply> Api::GetReservation(const ApiRequest& req, std::string_view id) {
  Reservation r = QL_TRY(world_.GetReservation(Platform(req), id));
  return JsonReply(200, [&](json::Writer& w) { WriteReservation(w, world_, r); });
}

Result<ApiReply> Api::ReservationAction(const ApiRequest& req, std::string_view id,
                                        std::string_view action) {
  const std::string key = Platform(req);
  if (action == "open-door") {
    json::Value body = QL_TRY(ParseObjectBody(req.body, true));
    std::optional<std::string> reason = QL_TRY(Members(body).String("reason"));
    OpenDoorOutcome out = QL_TRY(world_.OpenDoor(key, id));
    return JsonReply(200, [&](json::Writer& w) {
      w.BeginObject()
          .Key("reservation_id").String(out.reservation.id)
          .Key("machine_id").String(out.reservation.machine_id)
          .Key("cell_id").String(out.reservation.cell_id)
          .Key("door_opened").Bool(true)
          .Key("status").String(Name(out.reservation.status));
      if (reason) w.Key("reason").String(*reason);
      w.Key("opened_at").String(Rfc3339(out.opened_at)).EndObject();
    });
  }
  // These calls carry no body; whatever comes is ignored.
  Reservation r;
  if (action == "dropoffs") {
    r = QL_TRY(world_.Dropoff(key, id));
  } else if (action == "pickups") {
    r = QL_TRY(world_.Pickup(key, id));
  } else if (action == "deletes") {
    r = QL_TRY(world_.Cancel(key, id));
  } else {
    r = QL_TRY(world_.Abandon(key, id));
  }
  return JsonReply(200, [&](json::Writer& w) { WriteReservation(w, world_, r); });
}

Result<ApiReply> Api::RequestMaintenance(const ApiRequest& req) {
  json::Value body = QL_TRY(ParseObjectBody(req.body, false));
  Members m(body);
  MaintenanceRequest r;
  r.reservation_id = QL_TRY(m.String("reservation_id"));
  r.machine_id = QL_TRY(m.RequiredString("machine_id"));
  r.cell_id = QL_TRY(m.String("cell_id"));
  r.notes = QL_TRY(m.RequiredString("notes"));
  r.block_cell_immediately = QL_TRY(m.Bool("block_cell_immediately")).value_or(false);
  r.platform_reference_id = QL_TRY(m.String("platform_reference_id"));
  Maintenance t = QL_TRY(world_.RequestMaintenance(Platform(req), r));
  return JsonReply(201, [&](json::Writer& w) { WriteMaintenance(w, t); });
}

}  // namespace quaylock::sandbox
