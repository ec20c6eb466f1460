// JSON forms of the world's records, as the sandbox answers them: one writer per record, so
// an answer and an event's payload carry the same bytes.

#include "sandbox/world/record_json.h"

#include <cmath>

#include "base/rfc3339.h"

namespace quaylock::sandbox {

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
  w.Key("created_at").String(base::Rfc3339(r.created_at));
  w.Key("updated_at").String(base::Rfc3339(r.updated_at));
  if (r.dropped_off_at) w.Key("dropped_off_at").String(base::Rfc3339(*r.dropped_off_at));
  if (r.picked_up_at) {
    w.Key("picked_up_at").String(base::Rfc3339(*r.picked_up_at));
    w.Key("pickup_grace_ends_at").String(base::Rfc3339(PickupGraceEnd(r)));
  }
  if (r.cancelled_at) w.Key("cancelled_at").String(base::Rfc3339(*r.cancelled_at));
  if (r.abandoned_at) w.Key("abandoned_at").String(base::Rfc3339(*r.abandoned_at));
  // Expiring is a reservation's last change.
  if (r.status == ReservationStatus::Expired) w.Key("expired_at").String(base::Rfc3339(r.updated_at));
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
  w.Key("created_at").String(base::Rfc3339(t.created_at));
  w.EndObject();
}

}  // namespace quaylock::sandbox
