// The rules of reservations: creating one (and a create repeated), its steps, its door and
// the listing of the ongoing ones.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

#include "base/ascii.h"
#include "sandbox/world/operation.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {
namespace {

// The request's own values, before the world is looked at.
Result<> CheckCreateRequest(const CreateReservationRequest& req) {
  if (req.machine_id.empty()) return base::Fail(StatusError(400, "machine_id is required"));
  if (req.platform_order_id.empty()) {
    return base::Fail(StatusError(400, "platform_order_id is required"));
  }
  // A real service refuses a parcel without size or weight, or one no locker could ever
  // take, rather than hand out a cell that does not match: that is how a platform finds a
  // typo ("widht") or a unit mix-up (centimetres for millimetres) in its own tests.
  const Packaging& p = req.packaging;
  for (const auto& [name, v] : {std::pair{"width", p.width}, std::pair{"height", p.height},
                                std::pair{"depth", p.depth}, std::pair{"weight", p.weight}}) {
    if (!(v > 0)) {
      return base::Fail(StatusError(400, "packaging." + std::string(name) + " must be greater than 0"));
    }
  }
  if (const Cell cell = LargestCell();
      !Fits(cell, p.width / 10, p.height / 10, p.depth / 10, p.weight / 1000, false, false)) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "packaging %g x %g x %g mm, %g g exceeds every cell: the largest takes "
                  "%g x %g x %g mm and %g g (packaging is in millimetres and grams)",
                  p.width, p.height, p.depth, p.weight, cell.width_cm * 10, cell.height_cm * 10,
                  cell.depth_cm * 10, cell.max_weight_kg * 1000);
    return base::Fail(StatusError(400, text));
  }
  QL_TRY_VOID(CheckNotNegative("eta_minutes", static_cast<double>(req.eta_minutes.value_or(0))));
  QL_TRY_VOID(CheckNotNegative("grace_period_dropoff",
                               static_cast<double>(req.grace_period_dropoff.value_or(0))));
  QL_TRY_VOID(CheckNotNegative("grace_period_pickup",
                               static_cast<double>(req.grace_period_pickup.value_or(0))));
  // Events are posted over HTTP only; anything else could never be delivered. The sender
  // checks the rest (the host's addresses) at each attempt.
  if (const std::optional<std::string>& url = req.webhook_url; url && !url->empty()) {
    const std::string_view u = *url;
    auto starts = [&](std::string_view scheme) {
      return u.size() >= scheme.size() && base::EqualFoldASCII(u.substr(0, scheme.size()), scheme);
    };
    const bool http = starts("http://") || starts("https://");
    const size_t host = u.find("//") + 2;
    if (!http || host >= u.size() || u[host] == '/' || u[host] == '?' || u[host] == '#') {
      return base::Fail(StatusError(400, "webhook_url must be an http:// or https:// URL with a host"));
    }
  }
  return {};
}

// The cell a new reservation takes on `m`: the smallest free one that takes the parcel,
// sparing climate cells for parcels that need them.
Result<Cell*> ChooseCell(Machine& m, const Packaging& p) {
  if (m.status != MachineStatus::Online) {
    return base::Fail(StatusError(409, "machine " + m.id + " is " + std::string(Name(m.status)) +
                                        " and takes no reservations"));
  }
  Cell* best = nullptr;
  auto rank = [&](const Cell& c) {
    int extra = (c.cooling && !p.cooling_required) + (c.heating && !p.heating_required);
    return std::make_tuple(static_cast<int>(c.size), extra, c.width_cm * c.height_cm * c.depth_cm);
  };
  for (Cell& c : m.cells) {
    if (c.state != CellState::Free || c.blocked || c.id == kExampleCell) continue;
    if (!Fits(c, p.width / 10, p.height / 10, p.depth / 10, p.weight / 1000, p.cooling_required,
              p.heating_required)) {
      continue;
    }
    if (best == nullptr || rank(c) < rank(*best)) best = &c;
  }
  if (best == nullptr) {
    return base::Fail(StatusError(409, "no free cell on machine " + m.id + " fits the package"));
  }
  return best;
}

// The first member in which `req` differs from what made `r`, in the order of the create
// call's body, or an empty text when there is none.
std::string FirstDifference(const Reservation& r, const CreateReservationRequest& req) {
  const Packaging& a = r.packaging;
  const Packaging& b = req.packaging;
  if (a.width != b.width) return "packaging.width";
  if (a.height != b.height) return "packaging.height";
  if (a.depth != b.depth) return "packaging.depth";
  if (a.weight != b.weight) return "packaging.weight";
  if (a.cooling_required != b.cooling_required) return "packaging.cooling_required";
  if (a.heating_required != b.heating_required) return "packaging.heating_required";
  if (r.notes != req.notes) return "notes";
  if (r.eta_minutes != req.eta_minutes) return "eta_minutes";
  if (r.webhook_url != req.webhook_url) return "webhook_url";
  if (r.grace_period_dropoff != req.grace_period_dropoff) return "grace_period_dropoff";
  if (r.grace_period_pickup != req.grace_period_pickup) return "grace_period_pickup";
  return "";
}

}  // namespace

Result<const Reservation*> World::RepeatedCreate(std::string_view platform,
                                                 const CreateReservationRequest& req) const {
  const Reservation* r = index_.InProgress(platform, req.platform_order_id);
  if (r == nullptr) return nullptr;
  if (r->machine_id != req.machine_id) {
    return base::Fail(StatusError(409, "platform order " + req.platform_order_id +
                                        " already has reservation " + r->id + " on machine " +
                                        r->machine_id));
  }
  // As a reused idempotency key with another payload: the platform has a bug, and a
  // reservation that silently kept the first body would hide it. The help's examples create
  // their order three times with more members each time, and a reader runs them in turn.
  const bool help_order =
      req.platform_order_id == kExampleOrder && reservations_.contains(kExampleReservation);
  if (std::string member = FirstDifference(*r, req); !member.empty() && !help_order) {
    return base::Fail(StatusError(409, "platform order " + req.platform_order_id +
                                        " already has reservation " + r->id +
                                        ", created with another " + member +
                                        ": a repeated create must send the same body"));
  }
  return r;
}

Reservation World::NewReservation(std::string_view platform, const CreateReservationRequest& req,
                                  const Cell& cell, int64_t now) {
  Reservation r;
  r.id = NewId("res-");
  r.seq = next_seq_++;
  r.platform = std::string(platform);
  r.platform_order_id = req.platform_order_id;
  r.machine_id = req.machine_id;
  r.cell_id = cell.id;
  r.packaging = req.packaging;
  r.notes = req.notes;
  r.eta_minutes = req.eta_minutes;
  r.webhook_url = req.webhook_url;
  r.grace_period_dropoff = req.grace_period_dropoff;
  r.grace_period_pickup = req.grace_period_pickup;
  r.dropoff_code = NewCode(req.machine_id);
  r.pickup_code = NewCode(req.machine_id, r.dropoff_code);
  r.created_at = r.updated_at = now;
  return r;
}

Reservation& World::Add(Reservation r) {
  auto [it, inserted] = reservations_.emplace(r.id, std::move(r));
  order_.push_back(&it->second);
  return it->second;
}

Result<CreateOutcome> World::CreateReservation(std::string_view platform,
                                               const CreateReservationRequest& req) {
  return Operate([&](Operation& op) -> Result<CreateOutcome> {
    QL_TRY_VOID(CheckCreateRequest(req));
    Machine* m = FindMachineMutable(req.machine_id);
    if (m == nullptr) return base::Fail(StatusError(404, "machine " + req.machine_id + " not found"));
    // A platform that repeats a create for an order still in progress gets the same
    // reservation back, so a retried request never takes a second cell.
    if (const Reservation* same = QL_TRY(RepeatedCreate(platform, req))) {
      return CreateOutcome{*same, false, {}};
    }
    Cell* cell = QL_TRY(ChooseCell(*m, req.packaging));
    Reservation& r = Add(NewReservation(platform, req, *cell, op.now()));
    cell->state = CellState::Reserved;
    cell->holder = r.id;
    // The cell's occupancy is not stored: it follows from its reservations (SettleCells).
    Touch(r);
    std::string json = Emit(EventType::Created, r, op.now());
    return CreateOutcome{r, true, std::move(json)};
  });
}

Result<Reservation> World::GetReservation(std::string_view platform, std::string_view id) {
  return Operate([&](Operation&) -> Result<Reservation> {
    Reservation* r = QL_TRY(Owned(platform, id));
    return *r;
  });
}

Result<> World::InService(const Reservation& r, std::string_view action) const {
  const Machine* m = FindMachine(r.machine_id);
  if (m == nullptr || m->status == MachineStatus::Online) return {};
  return base::Fail(StatusError(409, "cannot " + std::string(action) + " reservation " + r.id +
                                      ": machine " + r.machine_id + " is " +
                                      std::string(Name(m->status)) + ", not ONLINE"));
}

Result<Reservation> World::Transition(std::string_view platform, std::string_view id,
                                      ReservationStatus from, ReservationStatus to,
                                      std::string_view action) {
  return Operate([&](Operation& op) -> Result<Reservation> {
    const int64_t now = op.now();
    Reservation* r = QL_TRY(Owned(platform, id));
    // Checked before the example replays, so that a refusal changes nothing.
    if (to == ReservationStatus::DroppedOff) QL_TRY_VOID(InService(*r, action));
    if (r->example && r->status != from) Replay(*r, from, now);
    if (r->status != from) {
      return base::Fail(StatusError(409, "cannot " + std::string(action) + " reservation " + r->id +
                                          ": status is " + std::string(Name(r->status)) +
                                          ", not " + std::string(Name(from))));
    }
    StepTo(*r, to, now);
    return *r;
  });
}

void World::StepTo(Reservation& r, ReservationStatus to, int64_t now) {
  r.status = to;
  r.updated_at = now;
  Cell* cell = FindCellMutable(r.machine_id, r.cell_id);
  EventType event = EventType::Created;
  switch (to) {
    case ReservationStatus::DroppedOff:
      r.dropped_off_at = now;
      if (cell != nullptr) cell->state = CellState::Occupied;
      event = EventType::DroppedOff;
      break;
    case ReservationStatus::PickedUp:
      // Held through the grace period, so the customer can still reopen the door.
      r.picked_up_at = now;
      if (cell != nullptr) cell->state = CellState::Reserved;
      event = EventType::PickedUp;
      break;
    case ReservationStatus::Cancelled:
      r.cancelled_at = now;
      Release(r);
      event = EventType::Cancelled;
      break;
    case ReservationStatus::Abandoned:
      r.abandoned_at = now;
      Release(r);
      event = EventType::Abandoned;
      break;
    case ReservationStatus::Expired:
      // Its time of expiry is its last change: updated_at, shown as expired_at.
      Release(r);
      event = EventType::Expired;
      break;
    case ReservationStatus::Pending: break;
  }
  Touch(r);
  Emit(event, r, now);
}

void World::Expire(Reservation& r, int64_t at) { StepTo(r, ReservationStatus::Expired, at); }

Result<Reservation> World::Dropoff(std::string_view platform, std::string_view id) {
  return Transition(platform, id, ReservationStatus::Pending, ReservationStatus::DroppedOff,
                    "drop off");
}

Result<Reservation> World::Pickup(std::string_view platform, std::string_view id) {
  return Transition(platform, id, ReservationStatus::DroppedOff, ReservationStatus::PickedUp,
                    "pick up");
}

Result<Reservation> World::Cancel(std::string_view platform, std::string_view id) {
  return Transition(platform, id, ReservationStatus::Pending, ReservationStatus::Cancelled,
                    "cancel");
}

Result<Reservation> World::Abandon(std::string_view platform, std::string_view id) {
  return Transition(platform, id, ReservationStatus::DroppedOff, ReservationStatus::Abandoned,
                    "abandon");
}

Result<OpenDoorOutcome> World::OpenDoor(std::string_view platform, std::string_view id) {
  return Operate([&](Operation& op) -> Result<OpenDoorOutcome> {
    const int64_t now = op.now();
    Reservation* r = QL_TRY(Owned(platform, id));
    QL_TRY_VOID(InService(*r, "open the door of"));
    if (r->example && (r->status == ReservationStatus::Cancelled ||
                       r->status == ReservationStatus::Abandoned ||
                       r->status == ReservationStatus::Expired)) {
      Replay(*r, ReservationStatus::Pending, now);
    }
    switch (r->status) {
      case ReservationStatus::Pending:
      case ReservationStatus::DroppedOff: break;
      case ReservationStatus::PickedUp: {
        const Cell* c = FindCell(r->machine_id, r->cell_id);
        if (c == nullptr || c->holder != r->id) {
          return base::Fail(StatusError(
              409, "the cell of reservation " + r->id + " has been given to another reservation"));
        }
        break;
      }
      case ReservationStatus::Cancelled:
      case ReservationStatus::Abandoned:
      case ReservationStatus::Expired:
        return base::Fail(StatusError(409, "reservation " + r->id + " is " +
                                            std::string(Name(r->status)) +
                                            " and has no cell any more"));
    }
    Emit(EventType::DoorOpened, *r, now);
    return OpenDoorOutcome{*r, now};
  });
}

Result<ReservationPage> World::ListOngoing(std::string_view platform, const ListQuery& q) {
  return Operate([&](Operation&) -> Result<ReservationPage> {
    int64_t size = q.page_size.value_or(0);
    if (size < 0) return base::Fail(StatusError(400, "page_size must not be negative"));
    if (size == 0) size = kDefaultPageSize;
    size = std::min(size, kMaxPageSize);
    uint64_t after = 0;
    // The help example's token stands for the first page, so the example runs as written.
    if (q.page_token && !q.page_token->empty() && *q.page_token != kExamplePageToken) {
      std::optional<uint64_t> pos = DecodePageToken(*q.page_token);
      if (!pos) return base::Fail(StatusError(400, "invalid page_token"));
      after = *pos;
    }

    ReservationPage page;
    index_.Ongoing(platform, after, q.created_after, [&](const Reservation& r) {
      if (q.created_after && r.created_at <= *q.created_after) return true;
      if (static_cast<int64_t>(page.reservations.size()) == size) {
        // One more match exists, so there is a next page.
        page.next_page_token = EncodePageToken(page.reservations.back().seq);
        return false;
      }
      page.reservations.push_back(r);
      return true;
    });
    return page;
  });
}

}  // namespace quaylock::sandbox
