#include "sandbox/routes/api.h"

#include <utility>

#include "base/rfc3339.h"
#include "json/json.h"
#include "sandbox/routes/body.h"
#include "sandbox/routes/render.h"

namespace quaylock::sandbox::api {
namespace {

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
std::string Platform(const Call& c) { return c.req.api_key.value_or(""); }

Result<Reply> WithReservation(const Call& c, const Reservation& r) {
  return JsonReply(200, [&](json::Writer& w) { WriteReservation(w, c.world, r); });
}

}  // namespace

Result<> Authorize(const Request& req, const std::vector<std::string>& keys) {
  if (!req.api_key || req.api_key->empty()) {
    return base::Fail(StatusError(403, "missing API key: send it in the X-API-Key header"));
  }
  bool known = false;
  for (const std::string& k : keys) known |= SameKey(*req.api_key, k);
  if (!known) return base::Fail(StatusError(403, "invalid API key"));
  return {};
}

Result<Reply> Echo(const Call& c) {
  json::Value body = QL_TRY(ParseObjectBody(c.req.body, false));
  Members m(body);
  std::string message = QL_TRY(m.RequiredString("message"));
  const int64_t now = c.world.Now();
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject()
        .Key("message").String(message)
        .Key("received_at").String(base::Rfc3339(now))
        .EndObject();
  });
}

Result<Reply> GetMachine(const Call& c) {
  const Machine* m = QL_TRY(c.world.GetMachine(c.params[0]));
  return JsonReply(200, [&](json::Writer& w) { WriteMachine(w, *m, true); });
}

Result<Reply> SearchMachines(const Call& c) {
  json::Value body = QL_TRY(ParseObjectBody(c.req.body, false));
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
  std::vector<SearchHit> hits = QL_TRY(c.world.Search(q));
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("machines").BeginArray();
    for (const SearchHit& h : hits) WriteMachine(w, *h.machine, false, &h);
    w.EndArray().EndObject();
  });
}

Result<Reply> CreateReservation(const Call& c) {
  json::Value body = QL_TRY(ParseObjectBody(c.req.body, false));
  Members m(body);
  CreateReservationRequest r;
  r.machine_id = QL_TRY(m.RequiredString("machine_id"));
  r.platform_order_id = QL_TRY(m.RequiredString("platform_order_id"));
  const json::Value* packaging = m.Get("packaging");
  if (packaging == nullptr) return base::Fail(StatusError(400, "packaging is required"));
  if (packaging->kind != json::Kind::Object) {
    return base::Fail(StatusError(400, "packaging must be an object"));
  }
  Members p(*packaging, "packaging.");
  // Size and weight have no default: a missing one is most often a misspelt one.
  r.packaging.width = QL_TRY(p.RequiredNumber("width"));
  r.packaging.height = QL_TRY(p.RequiredNumber("height"));
  r.packaging.depth = QL_TRY(p.RequiredNumber("depth"));
  r.packaging.weight = QL_TRY(p.RequiredNumber("weight"));
  r.packaging.cooling_required = QL_TRY(p.Bool("cooling_required")).value_or(false);
  r.packaging.heating_required = QL_TRY(p.Bool("heating_required")).value_or(false);
  r.notes = QL_TRY(m.String("notes"));
  r.eta_minutes = QL_TRY(m.Integer("eta_minutes"));
  r.webhook_url = QL_TRY(m.String("webhook_url"));
  r.grace_period_dropoff = QL_TRY(m.Integer("grace_period_dropoff"));
  r.grace_period_pickup = QL_TRY(m.Integer("grace_period_pickup"));
  CreateOutcome out = QL_TRY(c.world.CreateReservation(Platform(c), r));
  if (!out.json.empty()) {
    Reply written;  // by its event, with the same bytes
    written.status = out.created ? 201 : 200;
    written.body = std::move(out.json);
    return written;
  }
  return JsonReply(out.created ? 201 : 200,
                   [&](json::Writer& w) { WriteReservation(w, c.world, out.reservation); });
}

Result<Reply> ListReservations(const Call& c) {
  std::map<std::string, std::string> params = QL_TRY(ParseQuery(c.query));
  ListQuery q;
  if (auto it = params.find("page_size"); it != params.end()) {
    q.page_size = QL_TRY(ParseQueryInteger("page_size", it->second));
  }
  if (auto it = params.find("page_token"); it != params.end()) q.page_token = it->second;
  if (auto it = params.find("created_after"); it != params.end()) {
    q.created_after = QL_TRY(ParseQueryInteger("created_after", it->second));
  }
  ReservationPage page = QL_TRY(c.world.ListOngoing(Platform(c), q));
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject().Key("reservations").BeginArray();
    for (const Reservation& r : page.reservations) WriteReservation(w, c.world, r);
    w.EndArray();
    if (!page.next_page_token.empty()) w.Key("next_page_token").String(page.next_page_token);
    w.EndObject();
  });
}

Result<Reply> GetReservation(const Call& c) {
  return WithReservation(c, QL_TRY(c.world.GetReservation(Platform(c), c.params[0])));
}

Result<Reply> Dropoff(const Call& c) {
  // These calls carry no body; whatever comes is ignored.
  return WithReservation(c, QL_TRY(c.world.Dropoff(Platform(c), c.params[0])));
}

Result<Reply> Pickup(const Call& c) {
  return WithReservation(c, QL_TRY(c.world.Pickup(Platform(c), c.params[0])));
}

Result<Reply> Cancel(const Call& c) {
  return WithReservation(c, QL_TRY(c.world.Cancel(Platform(c), c.params[0])));
}

Result<Reply> Abandon(const Call& c) {
  return WithReservation(c, QL_TRY(c.world.Abandon(Platform(c), c.params[0])));
}

Result<Reply> OpenDoor(const Call& c) {
  json::Value body = QL_TRY(ParseObjectBody(c.req.body, true));
  std::optional<std::string> reason = QL_TRY(Members(body).String("reason"));
  OpenDoorOutcome out = QL_TRY(c.world.OpenDoor(Platform(c), c.params[0]));
  return JsonReply(200, [&](json::Writer& w) {
    w.BeginObject()
        .Key("reservation_id").String(out.reservation.id)
        .Key("machine_id").String(out.reservation.machine_id)
        .Key("cell_id").String(out.reservation.cell_id)
        .Key("door_opened").Bool(true)
        .Key("status").String(Name(out.reservation.status));
    if (reason) w.Key("reason").String(*reason);
    w.Key("opened_at").String(base::Rfc3339(out.opened_at)).EndObject();
  });
}

Result<Reply> RequestMaintenance(const Call& c) {
  json::Value body = QL_TRY(ParseObjectBody(c.req.body, false));
  Members m(body);
  MaintenanceRequest r;
  r.reservation_id = QL_TRY(m.String("reservation_id"));
  r.machine_id = QL_TRY(m.RequiredString("machine_id"));
  r.cell_id = QL_TRY(m.String("cell_id"));
  r.notes = QL_TRY(m.RequiredString("notes"));
  r.block_cell_immediately = QL_TRY(m.Bool("block_cell_immediately")).value_or(false);
  r.platform_reference_id = QL_TRY(m.String("platform_reference_id"));
  Maintenance t = QL_TRY(c.world.RequestMaintenance(Platform(c), r));
  return JsonReply(201, [&](json::Writer& w) { WriteMaintenance(w, t); });
}

}  // namespace quaylock::sandbox::api
