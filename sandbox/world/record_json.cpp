// JSON forms of the world's records, as the sandbox answers them: one writer per record, so
// an answer and an event's payload carry the same bytes.

#include "sandbox/world/record_json.h"

#include <cmath>
#include <ctime>

namespace quaylock::sandbox {

std::string Rfc3339(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::optional<int64_t> ParseRfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, then Z or an offset.
  auto digits = [&](size_t at, size_t n) -> std::optional<int> {
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
      *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  int64_t offset = 0;
  const std::string_view zone = text.substr(19);
  if (zone != "Z" && zone != "z") {
    const auto oh = digits(20, 2), om = digits(23, 2);
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !oh || !om ||
        *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    offset = (zone[0] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
  }
  struct tm tm {};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  const time_t t = timegm(&tm);
  // timegm folds 31 April into 1 May: such a date names no day.
  struct tm back {};
  gmtime_r(&t, &back);
  if (back.tm_mday != *day) return std::nullopt;
  return static_cast<int64_t>(t) - offset;
}

void WriteCell(json::Writer& w, const Cell& c, CellView view) {
  w.BeginObject()
      .Key("cell_id").String(c.id)
      .Key("size").String(Name(c.size))
      .Key("inner_width_cm").Float(c.width_cm)
      .Key("inner_height_cm").Float(c.height_cm)
      .Key("inner_depth_cm").Float(c.depth_cm)
      .Key("max_weight_kg").Float(c.max_weight_kg)
      .Key("cooling").Bool(c.cooling)
      .Key("heating").Bool(c.heating);
  if (view != CellView::Description) w.Key("state").String(c.blocked ? "BLOCKED" : Name(c.state));
  if (view == CellView::ForOperator && c.state != CellState::Free && !c.holder.empty()) {
    w.Key("reservation_id").String(c.holder);
  }
  w.EndObject();
}

void WriteMachine(json::Writer& w, const Machine& m, bool with_cells, const SearchHit* hit) {
  int available[4] = {0, 0, 0, 0};
  int total_available = 0;
  bool cooling = false;
  bool heating = false;
  for (const Cell& c : m.cells) {
    if (c.blocked) continue;
    cooling |= c.cooling;
    heating |= c.heating;
    if (c.state == CellState::Free) {
      ++available[static_cast<int>(c.size)];
      ++total_available;
    }
  }
  w.BeginObject()
      .Key("machine_id").String(m.id)
      .Key("name").String(m.name)
      .Key("address").String(m.address)
      .Key("latitude").Float(m.latitude)
      .Key("longitude").Float(m.longitude)
      .Key("status").String(Name(m.status))
      .Key("cooling_available").Bool(cooling)
      .Key("heating_available").Bool(heating)
      .Key("total_cells").Int(static_cast<int64_t>(m.cells.size()))
      .Key("available_cells").Int(total_available)
      .Key("available_by_size").BeginObject();
  for (CellSize s : {CellSize::S, CellSize::M, CellSize::L, CellSize::XL}) {
    w.Key(Name(s)).Int(available[static_cast<int>(s)]);
  }
  w.EndObject();
  if (with_cells) {
    w.Key("cells").BeginArray();
    for (const Cell& c : m.cells) WriteCell(w, c, CellView::WithState);
    w.EndArray();
  }
  if (hit != nullptr) {
    // Tenths of a metre are plenty and keep the numbers readable.
    w.Key("distance_meters").Float(std::round(hit->distance_meters * 10) / 10);
    w.Key("matching_available_cells").Int(hit->matching_free_cells);
  }
  w.EndObject();
}

void WriteReservation(json::Writer& w, const World& world, const Reservation& r) {
  w.BeginObject()
      .Key("reservation_id").String(r.id)
      .Key("platform_order_id").String(r.platform_order_id)
      .Key("status").String(Name(r.status))
      .Key("machine_id").String(r.machine_id);
  if (const Machine* m = world.FindMachine(r.machine_id)) {
    w.Key("machine").BeginObject()
        .Key("name").String(m->name)
        .Key("address").String(m->address)
        .Key("latitude").Float(m->latitude)
        .Key("longitude").Float(m->longitude)
        .EndObject();
  }
  if (const Cell* c = world.FindCell(r.machine_id, r.cell_id)) {
    w.Key("cell");
    WriteCell(w, *c, CellView::Description);
  }
  w.Key("packaging").BeginObject()
      .Key("width").Float(r.packaging.width)
      .Key("height").Float(r.packaging.height)
      .Key("depth").Float(r.packaging.depth)
      .Key("weight").Float(r.packaging.weight)
      .Key("cooling_required").Bool(r.packaging.cooling_required)
      .Key("heating_required").Bool(r.packaging.heating_required)
      .EndObject();
  w.Key("dropoff_code").String(r.dropoff_code).Key("pickup_code").String(r.pickup_code);
  if (r.notes) w.Key("notes").String(*r.notes);
  if (r.eta_minutes) w.Key("eta_minutes").Int(*r.eta_minutes);
  if (r.webhook_url) w.Key("webhook_url").String(*r.webhook_url);
  if (r.grace_period_dropoff) w.Key("grace_period_dropoff").Int(*r.grace_period_dropoff);
  if (r.grace_period_pickup) w.Key("grace_period_pickup").Int(*r.grace_period_pickup);
  w.Key("created_at").String(Rfc3339(r.created_at));
  w.Key("updated_at").String(Rfc3339(r.updated_at));
  if (r.dropped_off_at) w.Key("dropped_off_at").String(Rfc3339(*r.dropped_off_at));
  if (r.picked_up_at) {
    w.Key("picked_up_at").String(Rfc3339(*r.picked_up_at));
    w.Key("pickup_grace_ends_at").String(Rfc3339(PickupGraceEnd(r)));
  }
  if (r.cancelled_at) w.Key("cancelled_at").String(Rfc3339(*r.cancelled_at));
  if (r.abandoned_at) w.Key("abandoned_at").String(Rfc3339(*r.abandoned_at));
  // Expiring is a reservation's last change.
  if (r.status == ReservationStatus::Expired) w.Key("expired_at").String(Rfc3339(r.updated_at));
  w.EndObject();
}

void WriteMaintenance(json::Writer& w, const Maintenance& t) {
  w.BeginObject()
      .Key("maintenance_id").String(t.id)
      .Key("status").String(t.status)
      .Key("machine_id").String(t.machine_id);
  if (t.reservation_id) w.Key("reservation_id").String(*t.reservation_id);
  if (t.cell_id) w.Key("cell_id").String(*t.cell_id);
  w.Key("notes").String(t.notes)
      .Key("block_cell_immediately").Bool(t.block_cell_immediately)
      .Key("cell_blocked").Bool(t.cell_blocked);
  if (t.platform_reference_id) w.Key("platform_reference_id").String(*t.platform_reference_id);
  w.Key("created_at").String(Rfc3339(t.created_at));
  w.EndObject();
}

}  // namespace quaylock::sandbox
