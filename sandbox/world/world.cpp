#include "sandbox/world/world.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

#include "base/hex.h"
#include "sandbox/world/store.h"

namespace quaylock::sandbox {

Error ApiError(int status, std::string message) {
  return Error::WithDetail(std::move(message), HttpStatus{status});
}

int StatusOf(const Error& e) {
  const HttpStatus* s = e.Find<HttpStatus>();
  return s != nullptr ? s->code : 500;
}

std::string_view Name(CellSize s) {
  switch (s) {
    case CellSize::S: return "S";
    case CellSize::M: return "M";
    case CellSize::L: return "L";
    case CellSize::XL: return "XL";
  }
  return "?";
}

std::string_view Name(CellState s) {
  switch (s) {
    case CellState::Free: return "FREE";
    case CellState::Reserved: return "RESERVED";
    case CellState::Occupied: return "OCCUPIED";
  }
  return "?";
}

std::string_view Name(MachineStatus s) {
  switch (s) {
    case MachineStatus::Online: return "ONLINE";
    case MachineStatus::Offline: return "OFFLINE";
    case MachineStatus::Maintenance: return "MAINTENANCE";
  }
  return "?";
}

std::string_view Name(ReservationStatus s) {
  switch (s) {
    case ReservationStatus::Pending: return "PENDING";
    case ReservationStatus::DroppedOff: return "DROPPED_OFF";
    case ReservationStatus::PickedUp: return "PICKED_UP";
    case ReservationStatus::Cancelled: return "CANCELLED";
    case ReservationStatus::Abandoned: return "ABANDONED";
  }
  return "?";
}

double HaversineMeters(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kEarthRadius = 6371008.8;  // mean radius, metres
  constexpr double kRad = M_PI / 180.0;
  const double dlat = (lat2 - lat1) * kRad;
  const double dlon = (lon2 - lon1) * kRad;
  const double a =
      std::sin(dlat / 2) * std::sin(dlat / 2) +
      std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

bool Fits(const Cell& cell, double w, double h, double d, double kg, bool cooling, bool heating) {
  if (cooling && !cell.cooling) return false;
  if (heating && !cell.heating) return false;
  if (kg > cell.max_weight_kg) return false;
  // A parcel goes in on any side, so compare the sorted dimensions.
  std::array<double, 3> p{w, h, d};
  std::array<double, 3> c{cell.width_cm, cell.height_cm, cell.depth_cm};
  std::sort(p.begin(), p.end());
  std::sort(c.begin(), c.end());
  return p[0] <= c[0] && p[1] <= c[1] && p[2] <= c[2];
}

bool IsOngoing(const Reservation& r, int64_t now) {
  switch (r.status) {
    case ReservationStatus::Pending:
    case ReservationStatus::DroppedOff: return true;
    case ReservationStatus::PickedUp: return now < PickupGraceEnd(r);
    default: return false;
  }
}

int64_t PickupGraceEnd(const Reservation& r) {
  if (r.pickup_grace_end) return *r.pickup_grace_end;
  return r.picked_up_at.value_or(r.updated_at) +
         60 * r.grace_period_pickup.value_or(kDefaultPickupGraceMinutes);
}

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kTokenPrefix = "after:";

std::string Base64Url(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kB64[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += kB64[(acc << (6 - bits)) & 63];
  return out;
}

std::optional<std::string> UnBase64Url(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    const char* p = std::find(kB64, kB64 + 64, ch);
    if (p == kB64 + 64) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero padding of the last byte, never a whole character.
  if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

size_t Utf8Chars(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

Result<> CheckNotNegative(std::string_view name, double v) {
  if (v < 0) return base::Fail(ApiError(400, std::string(name) + " must not be negative"));
  return {};
}

}  // namespace

std::string EncodePageToken(uint64_t after_seq) {
  return Base64Url(std::string(kTokenPrefix) + std::to_string(after_seq));
}

std::optional<uint64_t> DecodePageToken(std::string_view token) {
  std::optional<std::string> raw = UnBase64Url(token);
  if (!raw || !raw->starts_with(kTokenPrefix)) return std::nullopt;
  std::string_view digits = std::string_view(*raw).substr(kTokenPrefix.size());
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return v;
}

World::World(uint64_t seed, int machine_count, Clock clock)
    : clock_(std::move(clock)),
      rng_(seed ^ 0x6a09e667f3bcc908ULL),
      machines_(GenerateMachines(seed, machine_count)) {
  for (size_t i = 0; i < machines_.size(); ++i) machine_index_.emplace(machines_[i].id, i);
}

Machine* World::FindMachine(std::string_view id) {
  auto it = machine_index_.find(id);
  return it == machine_index_.end() ? nullptr : &machines_[it->second];
}

Cell* World::FindCellMutable(std::string_view machine_id, std::string_view cell_id) {
  Machine* m = FindMachine(machine_id);
  if (m == nullptr) return nullptr;
  for (Cell& c : m->cells) {
    if (c.id == cell_id) return &c;
  }
  return nullptr;
}

const Cell* World::FindCell(std::string_view machine_id, std::string_view cell_id) const {
  return const_cast<World*>(this)->FindCellMutable(machine_id, cell_id);
}

Result<Reservation*> World::Owned(std::string_view platform, std::string_view id) {
  auto it = reservations_.find(id);
  // Another platform's reservation is as unknown to the caller as a missing one.
  if (it == reservations_.end() || (it->second.platform != platform && !it->second.example)) {
    return base::Fail(ApiError(404, "reservation " + std::string(id) + " not found"));
  }
  return &it->second;
}

void World::Expire(int64_t now) {
  for (auto& [id, r] : reservations_) {
    if (r.status != ReservationStatus::PickedUp || r.cell_released) continue;
    if (now < PickupGraceEnd(r)) continue;
    r.cell_released = true;
    Touch(r);
    // The holder stays: the door may still be opened until the cell is given to another.
    if (Cell* c = FindCellMutable(r.machine_id, r.cell_id); c != nullptr && c->holder == id) {
      c->state = CellState::Free;
      TouchCell(r.machine_id, *c);
    }
  }
}

void World::Release(Reservation& r) {
  r.cell_released = true;
  Touch(r);
  if (Cell* c = FindCellMutable(r.machine_id, r.cell_id); c != nullptr && c->holder == r.id) {
    c->state = CellState::Free;
    c->holder.clear();
    TouchCell(r.machine_id, *c);
  }
}

std::string World::NewId(std::string_view prefix) {
  for (;;) {
    std::string id(prefix);
    uint64_t bits = rng_.Next();
    // Lowest digit first: identifiers already handed out depend on this order.
    for (int i = 0; i < 12; ++i, bits >>= 4) id += base::kHexLower[bits & 15];
    bool taken =
        reservations_.contains(id) || std::any_of(maintenances_.begin(), maintenances_.end(),
                                                  [&](const Maintenance& m) { return m.id == id; });
    if (!taken) return id;
  }
}

std::string World::NewCode() {
  std::string code = std::to_string(rng_.Below(1000000));
  return std::string(6 - code.size(), '0') + code;
}

namespace {

// The request's own values, before the world is looked at.
Result<> CheckCreateRequest(const CreateReservationRequest& req) {
  if (req.machine_id.empty()) return base::Fail(ApiError(400, "machine_id is required"));
  if (req.platform_order_id.empty()) {
    return base::Fail(ApiError(400, "platform_order_id is required"));
  }
  // A real service refuses a parcel without size or weight, or one no locker could ever
  // take, rather than hand out a cell that does not match: that is how a platform finds a
  // typo ("widht") or a unit mix-up (centimetres for millimetres) in its own tests.
  const Packaging& p = req.packaging;
  for (const auto& [name, v] : {std::pair{"width", p.width}, std::pair{"height", p.height},
                                std::pair{"depth", p.depth}, std::pair{"weight", p.weight}}) {
    if (!(v > 0)) {
      return base::Fail(ApiError(400, "packaging." + std::string(name) + " must be greater than 0"));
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
    return base::Fail(ApiError(400, text));
  }
  QL_TRY_VOID(CheckNotNegative("eta_minutes", static_cast<double>(req.eta_minutes.value_or(0))));
  QL_TRY_VOID(CheckNotNegative("grace_period_dropoff",
                               static_cast<double>(req.grace_period_dropoff.value_or(0))));
  QL_TRY_VOID(CheckNotNegative("grace_period_pickup",
                               static_cast<double>(req.grace_period_pickup.value_or(0))));
  return {};
}

// The cell a new reservation takes on `m`: the smallest free one that takes the parcel,
// sparing climate cells for parcels that need them.
Result<Cell*> ChooseCell(Machine& m, const Packaging& p) {
  if (m.status != MachineStatus::Online) {
    return base::Fail(ApiError(409, "machine " + m.id + " is " + std::string(Name(m.status)) +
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
    return base::Fail(ApiError(409, "no free cell on machine " + m.id + " fits the package"));
  }
  return best;
}

}  // namespace

Result<const Reservation*> World::RepeatedCreate(std::string_view platform,
                                                 const CreateReservationRequest& req) const {
  for (const std::string& id : order_) {
    const Reservation& r = reservations_.at(id);
    if (r.platform != platform || r.platform_order_id != req.platform_order_id) continue;
    if (r.status != ReservationStatus::Pending && r.status != ReservationStatus::DroppedOff) {
      continue;
    }
    if (r.machine_id == req.machine_id) return &r;
    return base::Fail(ApiError(409, "platform order " + req.platform_order_id +
                                        " already has reservation " + r.id + " on machine " +
                                        r.machine_id));
  }
  return nullptr;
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
  r.dropoff_code = NewCode();
  do {
    r.pickup_code = NewCode();
  } while (r.pickup_code == r.dropoff_code);
  r.created_at = r.updated_at = now;
  return r;
}

Result<CreateOutcome> World::CreateReservation(std::string_view platform,
                                               const CreateReservationRequest& req) {
  const int64_t now = Now();
  Expire(now);
  QL_TRY_VOID(CheckCreateRequest(req));
  Machine* m = FindMachine(req.machine_id);
  if (m == nullptr) return base::Fail(ApiError(404, "machine " + req.machine_id + " not found"));
  // A platform that repeats a create for an order still in progress gets the same
  // reservation back, so a retried request never takes a second cell.
  if (const Reservation* same = QL_TRY(RepeatedCreate(platform, req))) {
    return CreateOutcome{*same, false};
  }
  Cell* cell = QL_TRY(ChooseCell(*m, req.packaging));
  Reservation r = NewReservation(platform, req, *cell, now);
  cell->state = CellState::Reserved;
  cell->holder = r.id;
  order_.push_back(r.id);
  auto [it, inserted] = reservations_.emplace(r.id, std::move(r));
  Touch(it->second);
  Touch(*m, *cell);
  QL_TRY_VOID(Persist());
  return CreateOutcome{it->second, true};
}

Result<Reservation> World::GetReservation(std::string_view platform, std::string_view id) {
  Expire(Now());
  Reservation* r = QL_TRY(Owned(platform, id));
  return *r;
}

Result<Reservation> World::Transition(std::string_view platform, std::string_view id,
                                      ReservationStatus from, ReservationStatus to,
                                      std::string_view action) {
  const int64_t now = Now();
  Expire(now);
  Reservation* r = QL_TRY(Owned(platform, id));
  if (r->example && r->status != from) Replay(*r, from, now);
  if (r->status != from) {
    return base::Fail(ApiError(409, "cannot " + std::string(action) + " reservation " + r->id +
                                        ": status is " + std::string(Name(r->status)) + ", not " +
                                        std::string(Name(from))));
  }
  r->status = to;
  r->updated_at = now;
  Cell* cell = FindCellMutable(r->machine_id, r->cell_id);
  switch (to) {
    case ReservationStatus::DroppedOff:
      r->dropped_off_at = now;
      if (cell != nullptr) cell->state = CellState::Occupied;
      break;
    case ReservationStatus::PickedUp:
      // Held through the grace period, so the customer can still reopen the door.
      r->picked_up_at = now;
      if (cell != nullptr) cell->state = CellState::Reserved;
      break;
    case ReservationStatus::Cancelled:
      r->cancelled_at = now;
      Release(*r);
      break;
    case ReservationStatus::Abandoned:
      r->abandoned_at = now;
      Release(*r);
      break;
    case ReservationStatus::Pending: break;
  }
  Touch(*r);
  if (cell != nullptr) TouchCell(r->machine_id, *cell);
  QL_TRY_VOID(Persist());
  return *r;
}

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
  const int64_t now = Now();
  Expire(now);
  Reservation* r = QL_TRY(Owned(platform, id));
  if (r->example && (r->status == ReservationStatus::Cancelled ||
                     r->status == ReservationStatus::Abandoned)) {
    Replay(*r, ReservationStatus::Pending, now);
  }
  switch (r->status) {
    case ReservationStatus::Pending:
    case ReservationStatus::DroppedOff: break;
    case ReservationStatus::PickedUp: {
      const Cell* c = FindCell(r->machine_id, r->cell_id);
      if (c == nullptr || c->holder != r->id) {
        return base::Fail(ApiError(
            409, "the cell of reservation " + r->id + " has been given to another reservation"));
      }
      break;
    }
    case ReservationStatus::Cancelled:
    case ReservationStatus::Abandoned:
      return base::Fail(ApiError(409, "reservation " + r->id + " is " +
                                          std::string(Name(r->status)) +
                                          " and has no cell any more"));
  }
  QL_TRY_VOID(Persist());  // the example's replayed steps
  return OpenDoorOutcome{*r, now};
}

Result<ReservationPage> World::ListOngoing(std::string_view platform, const ListQuery& q) {
  const int64_t now = Now();
  Expire(now);
  int64_t size = q.page_size.value_or(0);
  if (size < 0) return base::Fail(ApiError(400, "page_size must not be negative"));
  if (size == 0) size = kDefaultPageSize;
  size = std::min(size, kMaxPageSize);
  uint64_t after = 0;
  // The help example's token stands for the first page, so the example runs as written.
  if (q.page_token && !q.page_token->empty() && *q.page_token != kExamplePageToken) {
    std::optional<uint64_t> pos = DecodePageToken(*q.page_token);
    if (!pos) return base::Fail(ApiError(400, "invalid page_token"));
    after = *pos;
  }

  ReservationPage page;
  for (const std::string& id : order_) {
    const Reservation& r = reservations_.at(id);
    if (r.seq <= after || (r.platform != platform && !r.example) || !IsOngoing(r, now)) continue;
    if (q.created_after && r.created_at <= *q.created_after) continue;
    if (static_cast<int64_t>(page.reservations.size()) == size) {
      // One more match exists, so there is a next page.
      page.next_page_token = EncodePageToken(page.reservations.back().seq);
      break;
    }
    page.reservations.push_back(r);
  }
  return page;
}

Result<const Machine*> World::GetMachine(std::string_view id) {
  Expire(Now());
  const Machine* m = FindMachine(id);
  if (m == nullptr) return base::Fail(ApiError(404, "machine " + std::string(id) + " not found"));
  return m;
}

Result<std::vector<SearchHit>> World::Search(const SearchQuery& q) {
  Expire(Now());
  if (!(q.latitude >= -90 && q.latitude <= 90)) {
    return base::Fail(ApiError(400, "latitude must be between -90 and 90"));
  }
  if (!(q.longitude >= -180 && q.longitude <= 180)) {
    return base::Fail(ApiError(400, "longitude must be between -180 and 180"));
  }
  QL_TRY_VOID(CheckNotNegative("radius", q.radius));
  QL_TRY_VOID(CheckNotNegative("packaging_width", q.packaging_width.value_or(0)));
  QL_TRY_VOID(CheckNotNegative("packaging_height", q.packaging_height.value_or(0)));
  QL_TRY_VOID(CheckNotNegative("packaging_depth", q.packaging_depth.value_or(0)));
  QL_TRY_VOID(CheckNotNegative("packaging_weight", q.packaging_weight.value_or(0)));
  int64_t limit = q.limit.value_or(0);
  if (limit < 0) return base::Fail(ApiError(400, "limit must not be negative"));
  if (limit == 0) limit = kDefaultSearchLimit;
  limit = std::min(limit, kMaxSearchLimit);

  const bool cooling = q.cooling_required.value_or(false);
  const bool heating = q.heating_required.value_or(false);
  const bool described = q.packaging_width || q.packaging_height || q.packaging_depth ||
                         q.packaging_weight || cooling || heating;
  const bool only_available = q.only_available_lockers.value_or(false);

  std::vector<SearchHit> hits;
  for (const Machine& m : machines_) {
    const double dist = HaversineMeters(q.latitude, q.longitude, m.latitude, m.longitude);
    if (dist > q.radius) continue;
    int capable = 0;
    int free = 0;
    for (const Cell& c : m.cells) {
      if (c.blocked) continue;
      if (!Fits(c, q.packaging_width.value_or(0), q.packaging_height.value_or(0),
                q.packaging_depth.value_or(0), q.packaging_weight.value_or(0), cooling, heating)) {
        continue;
      }
      ++capable;
      if (c.state == CellState::Free) ++free;
    }
    // A described parcel needs a machine that has a cell for it at all; availability
    // is a separate, stricter filter.
    if (described && capable == 0) continue;
    if (only_available && (m.status != MachineStatus::Online || free == 0)) continue;
    hits.push_back(SearchHit{&m, dist, free});
  }
  std::sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    if (a.distance_meters != b.distance_meters) return a.distance_meters < b.distance_meters;
    return a.machine->id < b.machine->id;
  });
  if (static_cast<int64_t>(hits.size()) > limit) hits.resize(static_cast<size_t>(limit));
  return hits;
}

Result<Maintenance> World::RequestMaintenance(std::string_view platform,
                                              const MaintenanceRequest& req) {
  const int64_t now = Now();
  Expire(now);
  if (req.machine_id.empty()) return base::Fail(ApiError(400, "machine_id is required"));
  if (req.notes.empty()) return base::Fail(ApiError(400, "notes is required"));
  if (Utf8Chars(req.notes) > kMaxNotesChars) {
    return base::Fail(ApiError(400, "notes must be at most 4096 characters"));
  }
  if (req.platform_reference_id && Utf8Chars(*req.platform_reference_id) > kMaxReferenceChars) {
    return base::Fail(ApiError(400, "platform_reference_id must be at most 256 characters"));
  }
  Machine* m = FindMachine(req.machine_id);
  if (m == nullptr) return base::Fail(ApiError(404, "machine " + req.machine_id + " not found"));

  Maintenance t;
  t.platform = std::string(platform);
  t.machine_id = m->id;
  t.notes = req.notes;
  t.block_cell_immediately = req.block_cell_immediately;
  t.platform_reference_id = req.platform_reference_id;
  t.created_at = now;

  // Empty identifiers count as not given: that is what a form with blank fields sends.
  if (req.reservation_id && !req.reservation_id->empty()) {
    Reservation* r = QL_TRY(Owned(platform, *req.reservation_id));
    if (r->machine_id != m->id) {
      return base::Fail(ApiError(
          400, "reservation " + r->id + " is on machine " + r->machine_id + ", not " + m->id));
    }
    t.reservation_id = r->id;
    t.cell_id = r->cell_id;  // the reservation's cell, unless one is named
  }
  if (req.cell_id && !req.cell_id->empty()) {
    if (FindCellMutable(m->id, *req.cell_id) == nullptr) {
      return base::Fail(ApiError(404, "cell " + *req.cell_id + " not found on machine " + m->id));
    }
    t.cell_id = *req.cell_id;
  }
  if (req.block_cell_immediately) {
    if (!t.cell_id) {
      return base::Fail(ApiError(400, "block_cell_immediately needs a cell_id"));
    }
    Cell* c = FindCellMutable(m->id, *t.cell_id);
    c->blocked = true;
    Touch(*m, *c);
    t.cell_blocked = true;
  }
  t.id = NewId("mnt-");
  maintenances_.push_back(t);
  QL_TRY_VOID(Persist());
  return t;
}

}  // namespace quaylock::sandbox
