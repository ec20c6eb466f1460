#include "sandbox/store/store_rows.h"

#include <map>

namespace quaylock::sandbox {
namespace {

// Enumerations are kept by name, so the file reads well in any SQLite browser. A record's
// platform is kept as its key's digest and masked form (key_digest.h), never as the key.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE machines(id TEXT PRIMARY KEY, pos INTEGER NOT NULL, name TEXT, address TEXT,
  latitude REAL, longitude REAL, status TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE cells(machine_id TEXT NOT NULL, id TEXT NOT NULL, size TEXT NOT NULL,
  width_cm REAL, height_cm REAL, depth_cm REAL, max_weight_kg REAL, cooling INTEGER,
  heating INTEGER, state TEXT NOT NULL, blocked INTEGER, holder TEXT,
  UNIQUE(machine_id, id));
CREATE TABLE reservations(id TEXT PRIMARY KEY, seq INTEGER NOT NULL UNIQUE, platform_digest TEXT,
  platform_order_id TEXT, machine_id TEXT, cell_id TEXT, status TEXT NOT NULL,
  width REAL, height REAL, depth REAL, weight REAL, cooling_required INTEGER,
  heating_required INTEGER, notes TEXT, eta_minutes INTEGER, webhook_url TEXT,
  grace_period_dropoff INTEGER, grace_period_pickup INTEGER, dropoff_code TEXT,
  pickup_code TEXT, created_at INTEGER, updated_at INTEGER, dropped_off_at INTEGER,
  picked_up_at INTEGER, cancelled_at INTEGER, abandoned_at INTEGER, cell_released INTEGER,
  pickup_grace_end INTEGER, example INTEGER, platform_label TEXT);
CREATE TABLE maintenances(id TEXT PRIMARY KEY, platform_digest TEXT,
  status TEXT, machine_id TEXT, reservation_id TEXT, cell_id TEXT, notes TEXT,
  block_cell_immediately INTEGER, cell_blocked INTEGER, platform_reference_id TEXT,
  created_at INTEGER, platform_label TEXT);
CREATE TABLE requests(seq INTEGER PRIMARY KEY, at_ms INTEGER, method TEXT, target TEXT,
  status INTEGER, latency_ms REAL, request_id TEXT, api_key TEXT, injected INTEGER, body BLOB,
  note TEXT);
)sql";

base::Error Corrupt(std::string what) {
  return base::Error::WithDetail("the file is corrupt: " + what, sqlite::Code{SQLITE_CORRUPT});
}

template <class E>
Result<E> Parsed(std::optional<E> v, std::string_view table, const std::string& text) {
  if (!v) return base::Fail(Corrupt("unknown value \"" + text + "\" in " + std::string(table)));
  return *v;
}

}  // namespace

Result<> CreateSchema(sqlite::Database& db) { return db.Exec(kSchema); }

Result<RowWriter> RowWriter::Prepare(sqlite::Database& db, PlatformKeys keys) {
  RowWriter w;
  w.keys_ = std::move(keys);
  w.machine_ = QL_TRY(db.Prepare(
      "INSERT OR REPLACE INTO machines VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  w.machine_status_ = QL_TRY(db.Prepare("UPDATE machines SET status = ?2 WHERE id = ?1"));
  w.cell_ = QL_TRY(db.Prepare(
      "INSERT INTO cells VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(machine_id, id) DO UPDATE SET state = ?10, blocked = ?11, holder = ?12"));
  w.reservation_ = QL_TRY(db.Prepare(
      "INSERT OR REPLACE INTO reservations VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11,"
      " ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29,"
      " ?30)"));
  w.maintenance_ = QL_TRY(db.Prepare(
      "INSERT INTO maintenances VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
  w.meta_ = QL_TRY(db.Prepare("INSERT OR REPLACE INTO meta VALUES(?1, ?2)"));
  w.request_ = QL_TRY(db.Prepare(
      "INSERT INTO requests(at_ms, method, target, status, latency_ms, request_id, api_key,"
      " injected, body, note) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
  w.trim_requests_ = QL_TRY(db.Prepare(
      "DELETE FROM requests WHERE seq <= (SELECT max(seq) FROM requests) - ?1"));
  w.clear_requests_ = QL_TRY(db.Prepare("DELETE FROM requests"));
  return w;
}

Result<> RowWriter::Machine(const sandbox::Machine& m, int64_t pos) {
  return machine_.Bind(1, m.id).Bind(2, pos).Bind(3, m.name).Bind(4, m.address)
      .Bind(5, m.latitude).Bind(6, m.longitude).Bind(7, Name(m.status)).Run();
}

Result<> RowWriter::Cell(const sandbox::Machine& m, const sandbox::Cell& c) {
  return cell_.Bind(1, m.id).Bind(2, c.id).Bind(3, Name(c.size)).Bind(4, c.width_cm)
      .Bind(5, c.height_cm).Bind(6, c.depth_cm).Bind(7, c.max_weight_kg).Bind(8, c.cooling)
      .Bind(9, c.heating).Bind(10, Name(c.state)).Bind(11, c.blocked).Bind(12, c.holder).Run();
}

Result<> RowWriter::Reservation(const sandbox::Reservation& r) {
  const Packaging& p = r.packaging;
  const StoredPlatform platform = keys_.ToRow(r.platform, r.platform_label);
  return reservation_.Bind(1, r.id).Bind(2, r.seq).Bind(3, platform.digest)
      .Bind(4, r.platform_order_id).Bind(5, r.machine_id).Bind(6, r.cell_id)
      .Bind(7, Name(r.status)).Bind(8, p.width).Bind(9, p.height).Bind(10, p.depth)
      .Bind(11, p.weight).Bind(12, p.cooling_required).Bind(13, p.heating_required)
      .Bind(14, r.notes).Bind(15, r.eta_minutes).Bind(16, r.webhook_url)
      .Bind(17, r.grace_period_dropoff).Bind(18, r.grace_period_pickup).Bind(19, r.dropoff_code)
      .Bind(20, r.pickup_code).Bind(21, r.created_at).Bind(22, r.updated_at)
      .Bind(23, r.dropped_off_at).Bind(24, r.picked_up_at).Bind(25, r.cancelled_at)
      .Bind(26, r.abandoned_at).Bind(27, r.cell_released).Bind(28, r.pickup_grace_end)
      .Bind(29, r.example).Bind(30, platform.label).Run();
}

Result<> RowWriter::Maintenance(const sandbox::Maintenance& t) {
  // Tickets are only ever added, so the order of their rows is their creation order.
  const StoredPlatform platform = keys_.ToRow(t.platform, t.platform_label);
  return maintenance_.Bind(1, t.id).Bind(2, platform.digest).Bind(3, t.status).Bind(4, t.machine_id)
      .Bind(5, t.reservation_id).Bind(6, t.cell_id).Bind(7, t.notes)
      .Bind(8, t.block_cell_immediately).Bind(9, t.cell_blocked)
      .Bind(10, t.platform_reference_id).Bind(11, t.created_at).Bind(12, platform.label).Run();
}

Result<> RowWriter::Counters(uint64_t rng_state, uint64_t next_seq) {
  // As text: SQLite's integers are signed, the generator's state uses all 64 bits.
  QL_TRY_VOID(Meta("rng_state", std::to_string(rng_state)));
  return Meta("next_seq", std::to_string(next_seq));
}

Result<> RowWriter::Meta(std::string_view key, std::string_view value) {
  return meta_.Bind(1, key).Bind(2, value).Run();
}

Result<> RowWriter::Request(const LoggedRequest& r) {
  return request_.Bind(1, r.at_ms).Bind(2, r.method).Bind(3, r.target).Bind(4, r.status)
      .Bind(5, r.latency_ms).Bind(6, r.request_id).Bind(7, r.api_key).Bind(8, r.injected)
      .Bind(9, r.body).Bind(10, r.note).Run();
}

Result<> RowWriter::TrimRequests() {
  return trim_requests_.Bind(1, static_cast<int64_t>(RequestLog::kKeep)).Run();
}

Result<> RowWriter::ClearRequests() { return clear_requests_.Run(); }

Result<> RowWriter::Write(const Changes& c) {
  for (const sandbox::Reservation* r : c.reservations) QL_TRY_VOID(Reservation(*r));
  for (const Changes::CellRef& ref : c.cells) QL_TRY_VOID(Cell(*ref.machine, *ref.cell));
  for (const sandbox::Machine* m : c.machines) {
    QL_TRY_VOID(machine_status_.Bind(1, m->id).Bind(2, Name(m->status)).Run());
  }
  for (const sandbox::Maintenance* t : c.maintenances) QL_TRY_VOID(Maintenance(*t));
  return Counters(c.rng_state, c.next_seq);
}

Result<> RowWriter::WriteAll(const WorldState& world) {
  int64_t pos = 0;
  for (const sandbox::Machine& m : world.machines) {
    QL_TRY_VOID(Machine(m, pos++));
    for (const sandbox::Cell& c : m.cells) QL_TRY_VOID(Cell(m, c));
  }
  for (const sandbox::Reservation& r : world.reservations) QL_TRY_VOID(Reservation(r));
  for (const sandbox::Maintenance& t : world.maintenances) QL_TRY_VOID(Maintenance(t));
  return Counters(world.rng_state, world.next_seq);
}

Result<> ClearWorld(sqlite::Database& db) {
  return db.Exec("DELETE FROM machines; DELETE FROM cells; DELETE FROM reservations; "
                 "DELETE FROM maintenances");
}

Result<std::string> ReadMeta(sqlite::Database& db, std::string_view key) {
  sqlite::Statement s = QL_TRY(db.Prepare("SELECT value FROM meta WHERE key = ?1"));
  s.Bind(1, key);
  if (!QL_TRY(s.Step())) return std::string();
  return s.Text(0);
}

namespace {

Result<uint64_t> MetaNumber(sqlite::Database& db, std::string_view key) {
  const std::string text = QL_TRY(ReadMeta(db, key));
  try {
    size_t used = 0;
    const uint64_t v = std::stoull(text, &used);
    if (used == text.size()) return v;
  } catch (const std::exception&) {
  }
  return base::Fail(Corrupt("meta " + std::string(key) + " is \"" + text + "\""));
}

Result<> ReadMachines(sqlite::Database& db, WorldState& w) {
  sqlite::Statement s = QL_TRY(db.Prepare(
      "SELECT id, name, address, latitude, longitude, status FROM machines ORDER BY pos"));
  std::map<std::string, size_t, std::less<>> index;
  while (QL_TRY(s.Step())) {
    Machine m;
    m.id = s.Text(0);
    m.name = s.Text(1);
    m.address = s.Text(2);
    m.latitude = s.Real(3);
    m.longitude = s.Real(4);
    const std::string status = s.Text(5);
    m.status = QL_TRY(Parsed(ParseMachineStatus(status), "machines", status));
    index.emplace(m.id, w.machines.size());
    w.machines.push_back(std::move(m));
  }
  // Cells were written in each machine's order, so the row order is the cells' order.
  s = QL_TRY(db.Prepare(
      "SELECT machine_id, id, size, width_cm, height_cm, depth_cm, max_weight_kg, cooling,"
      " heating, state, blocked, holder FROM cells ORDER BY rowid"));
  while (QL_TRY(s.Step())) {
    auto it = index.find(s.Text(0));
    if (it == index.end()) return base::Fail(Corrupt("a cell of an unknown machine"));
    Cell c;
    c.id = s.Text(1);
    const std::string size = s.Text(2), state = s.Text(9);
    c.size = QL_TRY(Parsed(ParseCellSize(size), "cells", size));
    c.width_cm = s.Real(3);
    c.height_cm = s.Real(4);
    c.depth_cm = s.Real(5);
    c.max_weight_kg = s.Real(6);
    c.cooling = s.Int(7) != 0;
    c.heating = s.Int(8) != 0;
    c.state = QL_TRY(Parsed(ParseCellState(state), "cells", state));
    c.blocked = s.Int(10) != 0;
    c.holder = s.Text(11);
    w.machines[it->second].cells.push_back(std::move(c));
  }
  return {};
}

Result<> ReadReservations(sqlite::Database& db, const PlatformKeys& keys, WorldState& w) {
  sqlite::Statement s = QL_TRY(db.Prepare("SELECT * FROM reservations ORDER BY seq"));
  while (QL_TRY(s.Step())) {
    Reservation r;
    r.id = s.Text(0);
    r.seq = static_cast<uint64_t>(s.Int(1));
    keys.FromRow({s.Text(2), s.Text(29)}, r.platform, r.platform_label);
    r.platform_order_id = s.Text(3);
    r.machine_id = s.Text(4);
    r.cell_id = s.Text(5);
    const std::string status = s.Text(6);
    r.status = QL_TRY(Parsed(ParseReservationStatus(status), "reservations", status));
    r.packaging = Packaging{s.Real(7), s.Real(8), s.Real(9), s.Real(10), s.Int(11) != 0,
                            s.Int(12) != 0};
    r.notes = s.OptText(13);
    r.eta_minutes = s.OptInt(14);
    r.webhook_url = s.OptText(15);
    r.grace_period_dropoff = s.OptInt(16);
    r.grace_period_pickup = s.OptInt(17);
    r.dropoff_code = s.Text(18);
    r.pickup_code = s.Text(19);
    r.created_at = s.Int(20);
    r.updated_at = s.Int(21);
    r.dropped_off_at = s.OptInt(22);
    r.picked_up_at = s.OptInt(23);
    r.cancelled_at = s.OptInt(24);
    r.abandoned_at = s.OptInt(25);
    r.cell_released = s.Int(26) != 0;
    r.pickup_grace_end = s.OptInt(27);
    r.example = s.Int(28) != 0;
    w.reservations.push_back(std::move(r));
  }
  return {};
}

Result<> ReadMaintenances(sqlite::Database& db, const PlatformKeys& keys, WorldState& w) {
  sqlite::Statement s = QL_TRY(db.Prepare("SELECT * FROM maintenances ORDER BY rowid"));
  while (QL_TRY(s.Step())) {
    Maintenance t;
    t.id = s.Text(0);
    keys.FromRow({s.Text(1), s.Text(11)}, t.platform, t.platform_label);
    t.status = s.Text(2);
    t.machine_id = s.Text(3);
    t.reservation_id = s.OptText(4);
    t.cell_id = s.OptText(5);
    t.notes = s.Text(6);
    t.block_cell_immediately = s.Int(7) != 0;
    t.cell_blocked = s.Int(8) != 0;
    t.platform_reference_id = s.OptText(9);
    t.created_at = s.Int(10);
    w.maintenances.push_back(std::move(t));
  }
  return {};
}

}  // namespace

Result<WorldState> ReadWorld(sqlite::Database& db, const PlatformKeys& keys) {
  WorldState w;
  QL_TRY_VOID(ReadMachines(db, w));
  QL_TRY_VOID(ReadReservations(db, keys, w));
  QL_TRY_VOID(ReadMaintenances(db, keys, w));
  w.rng_state = QL_TRY(MetaNumber(db, "rng_state"));
  w.next_seq = QL_TRY(MetaNumber(db, "next_seq"));
  if (w.machines.size() < 2) return base::Fail(Corrupt("it holds no machines"));
  return w;
}

Result<std::vector<LoggedRequest>> ReadRequests(sqlite::Database& db) {
  sqlite::Statement s = QL_TRY(db.Prepare(
      "SELECT at_ms, method, target, status, latency_ms, request_id, api_key, injected, body,"
      " note FROM requests ORDER BY seq"));
  std::vector<LoggedRequest> out;
  while (QL_TRY(s.Step())) {
    // Which of this start's keys a request carried is not kept: the keys may differ now.
    LoggedRequest r;
    r.at_ms = s.Int(0);
    r.method = s.Text(1);
    r.target = s.Text(2);
    r.status = static_cast<int>(s.Int(3));
    r.latency_ms = s.Real(4);
    r.request_id = s.Text(5);
    r.api_key = s.Text(6);
    r.injected = s.Int(7) != 0;
    r.body = s.Text(8);
    r.note = s.Text(9);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace quaylock::sandbox
