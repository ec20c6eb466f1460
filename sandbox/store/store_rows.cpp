#include "sandbox/store/store_rows.h"

#include <algorithm>
#include <functional>
#include <map>
#include <type_traits>

#include "base/number.h"

namespace quaylock::sandbox {
namespace {

base::Error Corrupt(std::string what) {
  return base::Error::WithDetail("the file is corrupt: " + what, sqlite::Code{SQLITE_CORRUPT});
}

// What a row holds besides its record: a record's platform is kept as its key's digest and
// masked form (key_digest.h), never as the key; a machine's row keeps its place in generation
// order and a cell's row its machine.
struct RowContext {
  const PlatformKeys* keys = nullptr;
  int64_t pos = 0;
  std::string machine_id;
};

// One column of a table and how a record's member goes into it and comes out of it. A column
// without `bind` is numbered by the database itself and not read back.
template <class R>
struct Column {
  std::string_view name;
  std::string_view type;  // as CREATE TABLE declares it
  std::function<void(sqlite::Statement&, int, const R&, const RowContext&)> bind;
  std::function<Result<>(const sqlite::Statement&, int, R&, RowContext&)> read;
};

template <class R>
struct Table {
  std::string_view name;
  std::vector<Column<R>> columns;
  std::string_view constraints;  // after the columns, e.g. UNIQUE(...)
  std::string_view options;      // after the parenthesis, e.g. WITHOUT ROWID
  std::string_view key;          // what names a row: writing a row again updates it
  std::vector<std::string_view> changing;  // what writing it again changes; empty: all
  std::string_view order;        // the order in which rows are read back
};

// Enumerations are kept by name, so the file reads well in any SQLite browser.
std::optional<CellSize> ParseName(std::string_view s, CellSize) { return ParseCellSize(s); }
std::optional<CellState> ParseName(std::string_view s, CellState) { return ParseCellState(s); }
std::optional<MachineStatus> ParseName(std::string_view s, MachineStatus) {
  return ParseMachineStatus(s);
}
std::optional<ReservationStatus> ParseName(std::string_view s, ReservationStatus) {
  return ParseReservationStatus(s);
}

template <class T>
void BindValue(sqlite::Statement& s, int i, const T& v) {
  if constexpr (std::is_enum_v<T>) {
    s.Bind(i, Name(v));
  } else {
    s.Bind(i, v);
  }
}

template <class T>
Result<> ReadValue(const sqlite::Statement& s, int c, T& v, std::string_view column) {
  if constexpr (std::is_enum_v<T>) {
    const std::string text = s.Text(c);
    std::optional<T> parsed = ParseName(text, T{});
    if (!parsed) {
      return base::Fail(Corrupt("unknown value \"" + text + "\" in " + std::string(column)));
    }
    v = *parsed;
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = s.Text(c);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    v = s.OptText(c);
  } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
    v = s.OptInt(c);
  } else if constexpr (std::is_same_v<T, double>) {
    v = s.Real(c);
  } else if constexpr (std::is_same_v<T, bool>) {
    v = s.Int(c) != 0;
  } else {
    static_assert(std::is_integral_v<T>);
    v = static_cast<T>(s.Int(c));
  }
  return {};
}

// The column `name` for the member that `get` reaches in a record (written once for both
// directions: a generic lambda returning a reference).
template <class R, class Get>
Column<R> Member(std::string_view name, std::string_view type, Get get) {
  return {name, type,
          [get](sqlite::Statement& s, int i, const R& r, const RowContext&) {
            BindValue(s, i, get(r));
          },
          [get, name](const sqlite::Statement& s, int c, R& r, RowContext&) {
            return ReadValue(s, c, get(r), name);
          }};
}

// One of the two columns of a record's platform: `part` of its row (key_digest.h). Read back,
// they hold the row's digest and label until Translate makes them the record's.
template <class R>
Column<R> PlatformColumn(std::string_view name, std::string StoredPlatform::*part,
                         std::string R::*member) {
  return {name, "TEXT",
          [part](sqlite::Statement& s, int i, const R& r, const RowContext& ctx) {
            s.Bind(i, ctx.keys->ToRow(r.platform, r.platform_label).*part);
          },
          [member](const sqlite::Statement& s, int c, R& r, RowContext&) -> Result<> {
            r.*member = s.Text(c);
            return {};
          }};
}
template <class R>
void Translate(R& r, const PlatformKeys& keys) {
  keys.FromRow({std::move(r.platform), std::move(r.platform_label)}, r.platform, r.platform_label);
}

#define QL_ROW_MEMBER(m) [](auto& r) -> auto& { return r.m; }

const Table<Machine>& Machines() {
  static const Table<Machine> t{
      "machines",
      {
          Member<Machine>("id", "TEXT PRIMARY KEY", QL_ROW_MEMBER(id)),
          {"pos", "INTEGER NOT NULL",
           [](sqlite::Statement& s, int i, const Machine&, const RowContext& ctx) {
             s.Bind(i, ctx.pos);
           },
           [](const sqlite::Statement&, int, Machine&, RowContext&) -> Result<> { return {}; }},
          Member<Machine>("name", "TEXT", QL_ROW_MEMBER(name)),
          Member<Machine>("address", "TEXT", QL_ROW_MEMBER(address)),
          Member<Machine>("latitude", "REAL", QL_ROW_MEMBER(latitude)),
          Member<Machine>("longitude", "REAL", QL_ROW_MEMBER(longitude)),
          Member<Machine>("status", "TEXT NOT NULL", QL_ROW_MEMBER(status)),
      },
      "", "WITHOUT ROWID", "id",
      // A machine's row is written whole once, when the file is made; later only its status
      // changes (its place is not in the change, so it is not written again).
      {"status"}, "pos"};
  return t;
}

const Table<Cell>& Cells() {
  static const Table<Cell> t{
      "cells",
      {
          {"machine_id", "TEXT NOT NULL",
           [](sqlite::Statement& s, int i, const Cell&, const RowContext& ctx) {
             s.Bind(i, ctx.machine_id);
           },
           [](const sqlite::Statement& s, int c, Cell&, RowContext& ctx) -> Result<> {
             ctx.machine_id = s.Text(c);
             return {};
           }},
          Member<Cell>("id", "TEXT NOT NULL", QL_ROW_MEMBER(id)),
          Member<Cell>("size", "TEXT NOT NULL", QL_ROW_MEMBER(size)),
          Member<Cell>("width_cm", "REAL", QL_ROW_MEMBER(width_cm)),
          Member<Cell>("height_cm", "REAL", QL_ROW_MEMBER(height_cm)),
          Member<Cell>("depth_cm", "REAL", QL_ROW_MEMBER(depth_cm)),
          Member<Cell>("max_weight_kg", "REAL", QL_ROW_MEMBER(max_weight_kg)),
          Member<Cell>("cooling", "INTEGER", QL_ROW_MEMBER(cooling)),
          Member<Cell>("heating", "INTEGER", QL_ROW_MEMBER(heating)),
          // The state and holder as the row was last written (made, blocked or freed by an
          // operator): a reservation's steps leave the row alone, and the world settles a
          // taken cell's occupancy from its reservations when it is loaded.
          Member<Cell>("state", "TEXT NOT NULL", QL_ROW_MEMBER(state)),
          Member<Cell>("blocked", "INTEGER", QL_ROW_MEMBER(blocked)),
          Member<Cell>("holder", "TEXT", QL_ROW_MEMBER(holder)),
      },
      "UNIQUE(machine_id, id)", "", "machine_id, id", {"state", "blocked", "holder"},
      // Cells are written in each machine's order, so the row order is the cells' order.
      "rowid"};
  return t;
}

const Table<Reservation>& Reservations() {
  static const Table<Reservation> t{
      "reservations",
      {
          // Keyed by creation order, with no index on the identifier (the world indexes
          // them after loading): a new row goes on the last page, which the creates of one
          // commit share, rather than on a page of its own in an index of random ids.
          Member<Reservation>("seq", "INTEGER PRIMARY KEY", QL_ROW_MEMBER(seq)),
          Member<Reservation>("id", "TEXT NOT NULL", QL_ROW_MEMBER(id)),
          PlatformColumn<Reservation>("platform_digest", &StoredPlatform::digest,
                                      &Reservation::platform),
          Member<Reservation>("platform_order_id", "TEXT", QL_ROW_MEMBER(platform_order_id)),
          Member<Reservation>("machine_id", "TEXT", QL_ROW_MEMBER(machine_id)),
          Member<Reservation>("cell_id", "TEXT", QL_ROW_MEMBER(cell_id)),
          Member<Reservation>("status", "TEXT NOT NULL", QL_ROW_MEMBER(status)),
          Member<Reservation>("width", "REAL", QL_ROW_MEMBER(packaging.width)),
          Member<Reservation>("height", "REAL", QL_ROW_MEMBER(packaging.height)),
          Member<Reservation>("depth", "REAL", QL_ROW_MEMBER(packaging.depth)),
          Member<Reservation>("weight", "REAL", QL_ROW_MEMBER(packaging.weight)),
          Member<Reservation>("cooling_required", "INTEGER",
                              QL_ROW_MEMBER(packaging.cooling_required)),
          Member<Reservation>("heating_required", "INTEGER",
                              QL_ROW_MEMBER(packaging.heating_required)),
          Member<Reservation>("notes", "TEXT", QL_ROW_MEMBER(notes)),
          Member<Reservation>("eta_minutes", "INTEGER", QL_ROW_MEMBER(eta_minutes)),
          Member<Reservation>("webhook_url", "TEXT", QL_ROW_MEMBER(webhook_url)),
          Member<Reservation>("grace_period_dropoff", "INTEGER",
                              QL_ROW_MEMBER(grace_period_dropoff)),
          Member<Reservation>("grace_period_pickup", "INTEGER",
                              QL_ROW_MEMBER(grace_period_pickup)),
          Member<Reservation>("dropoff_code", "TEXT", QL_ROW_MEMBER(dropoff_code)),
          Member<Reservation>("pickup_code", "TEXT", QL_ROW_MEMBER(pickup_code)),
          Member<Reservation>("created_at", "INTEGER", QL_ROW_MEMBER(created_at)),
          Member<Reservation>("updated_at", "INTEGER", QL_ROW_MEMBER(updated_at)),
          Member<Reservation>("dropped_off_at", "INTEGER", QL_ROW_MEMBER(dropped_off_at)),
          Member<Reservation>("picked_up_at", "INTEGER", QL_ROW_MEMBER(picked_up_at)),
          Member<Reservation>("cancelled_at", "INTEGER", QL_ROW_MEMBER(cancelled_at)),
          Member<Reservation>("abandoned_at", "INTEGER", QL_ROW_MEMBER(abandoned_at)),
          Member<Reservation>("cell_released", "INTEGER", QL_ROW_MEMBER(cell_released)),
          Member<Reservation>("pickup_grace_end", "INTEGER", QL_ROW_MEMBER(pickup_grace_end)),
          Member<Reservation>("example", "INTEGER", QL_ROW_MEMBER(example)),
          PlatformColumn<Reservation>("platform_label", &StoredPlatform::label,
                                      &Reservation::platform_label),
      },
      "", "", "seq", {}, "seq"};
  return t;
}

const Table<Maintenance>& Maintenances() {
  static const Table<Maintenance> t{
      "maintenances",
      {
          Member<Maintenance>("id", "TEXT PRIMARY KEY", QL_ROW_MEMBER(id)),
          PlatformColumn<Maintenance>("platform_digest", &StoredPlatform::digest,
                                      &Maintenance::platform),
          Member<Maintenance>("status", "TEXT", QL_ROW_MEMBER(status)),
          Member<Maintenance>("machine_id", "TEXT", QL_ROW_MEMBER(machine_id)),
          Member<Maintenance>("reservation_id", "TEXT", QL_ROW_MEMBER(reservation_id)),
          Member<Maintenance>("cell_id", "TEXT", QL_ROW_MEMBER(cell_id)),
          Member<Maintenance>("notes", "TEXT", QL_ROW_MEMBER(notes)),
          Member<Maintenance>("block_cell_immediately", "INTEGER",
                              QL_ROW_MEMBER(block_cell_immediately)),
          Member<Maintenance>("cell_blocked", "INTEGER", QL_ROW_MEMBER(cell_blocked)),
          Member<Maintenance>("platform_reference_id", "TEXT",
                              QL_ROW_MEMBER(platform_reference_id)),
          Member<Maintenance>("created_at", "INTEGER", QL_ROW_MEMBER(created_at)),
          PlatformColumn<Maintenance>("platform_label", &StoredPlatform::label,
                                      &Maintenance::platform_label),
      },
      // A ticket's row is added once and then updated in place, so the order of the rows is
      // the tickets' creation order.
      "", "", "id", {}, "rowid"};
  return t;
}

const Table<LoggedRequest>& Requests() {
  static const Table<LoggedRequest> t{
      "requests",
      {
          // Numbered by the database; the log numbers what it reads back afresh.
          {"seq", "INTEGER PRIMARY KEY", nullptr, nullptr},
          Member<LoggedRequest>("at_ms", "INTEGER", QL_ROW_MEMBER(at_ms)),
          Member<LoggedRequest>("method", "TEXT", QL_ROW_MEMBER(method)),
          Member<LoggedRequest>("target", "TEXT", QL_ROW_MEMBER(target)),
          Member<LoggedRequest>("status", "INTEGER", QL_ROW_MEMBER(status)),
          Member<LoggedRequest>("latency_ms", "REAL", QL_ROW_MEMBER(latency_ms)),
          Member<LoggedRequest>("request_id", "TEXT", QL_ROW_MEMBER(request_id)),
          Member<LoggedRequest>("api_key", "TEXT", QL_ROW_MEMBER(api_key)),
          Member<LoggedRequest>("injected", "INTEGER", QL_ROW_MEMBER(injected)),
          Member<LoggedRequest>("body", "BLOB", QL_ROW_MEMBER(body)),
          Member<LoggedRequest>("note", "TEXT", QL_ROW_MEMBER(note)),
          Member<LoggedRequest>("answer_body", "BLOB", QL_ROW_MEMBER(answer_body)),
          Member<LoggedRequest>("answer_bytes", "INTEGER", QL_ROW_MEMBER(answer_bytes)),
      },
      // Which of this start's keys a request carried is not kept: the keys may differ later.
      "", "", "", {}, "seq"};
  return t;
}

#undef QL_ROW_MEMBER

template <class R>
std::string CreateSql(const Table<R>& t) {
  std::string sql = "CREATE TABLE " + std::string(t.name) + "(";
  for (const Column<R>& c : t.columns) {
    if (&c != &t.columns.front()) sql += ", ";
    sql += std::string(c.name) + " " + std::string(c.type);
  }
  if (!t.constraints.empty()) sql += ", " + std::string(t.constraints);
  sql += ")";
  if (!t.options.empty()) sql += " " + std::string(t.options);
  return sql + ";\n";
}

// The record's write: an insert, which updates the row that the table's key names when there
// is one already.
template <class R>
std::string InsertSql(const Table<R>& t) {
  std::string names, values, updates;
  int n = 0;
  for (const Column<R>& c : t.columns) {
    if (!c.bind) continue;
    if (n++ > 0) names += ", ", values += ", ";
    names += c.name;
    values += "?" + std::to_string(n);
    const bool changes = t.changing.empty() ? c.name != t.key
                                            : std::ranges::find(t.changing, c.name) != t.changing.end();
    if (!t.key.empty() && changes) {
      if (!updates.empty()) updates += ", ";
      updates += std::string(c.name) + " = excluded." + std::string(c.name);
    }
  }
  std::string sql = "INSERT INTO " + std::string(t.name) + "(" + names + ") VALUES(" + values + ")";
  if (!updates.empty()) sql += " ON CONFLICT(" + std::string(t.key) + ") DO UPDATE SET " + updates;
  return sql;
}

template <class R>
Result<> BindRow(sqlite::Statement& s, const Table<R>& t, const R& r, const RowContext& ctx) {
  int i = 0;
  for (const Column<R>& c : t.columns) {
    if (c.bind) c.bind(s, ++i, r, ctx);
  }
  return s.Run();
}

// Reads every row of `t` in its order, handing each record and its context to `each`.
template <class R, class F>
Result<> ReadRows(sqlite::Database& db, const Table<R>& t, F&& each) {
  std::string names;
  for (const Column<R>& c : t.columns) {
    if (!c.read) continue;
    if (!names.empty()) names += ", ";
    names += c.name;
  }
  sqlite::Statement s = QL_TRY(db.Prepare("SELECT " + names + " FROM " + std::string(t.name) +
                                          " ORDER BY " + std::string(t.order)));
  while (QL_TRY(s.Step())) {
    R r;
    RowContext ctx;
    int i = 0;
    for (const Column<R>& c : t.columns) {
      if (c.read) QL_TRY_VOID(c.read(s, i++, r, ctx));
    }
    QL_TRY_VOID(each(std::move(r), ctx));
  }
  return {};
}

// Calls `f` with the table of records named `name`; false when there is none.
template <class F>
bool WithTable(std::string_view name, F&& f) {
  auto one = [&](const auto& t) {
    if (t.name != name) return false;
    f(t);
    return true;
  };
  return one(Machines()) || one(Cells()) || one(Reservations()) || one(Maintenances()) ||
         one(Requests());
}

template <class R>
std::string Declaration(const Table<R>& t, std::string_view column) {
  for (const Column<R>& c : t.columns) {
    if (c.name == column) return std::string(c.name) + " " + std::string(c.type);
  }
  return "";
}

template <class R>
Result<> Rebuild(sqlite::Database& db, const Table<R>& t) {
  // SQLite's way of changing a table's key: a new table, the rows copied, then its name.
  Table<R> fresh = t;
  const std::string name(t.name), staged = name + "_new";
  fresh.name = staged;
  std::string names;
  for (const Column<R>& c : t.columns) {
    if (!names.empty()) names += ", ";
    names += c.name;
  }
  return db.Exec(CreateSql(fresh) + "INSERT INTO " + staged + "(" + names + ") SELECT " + names +
                 " FROM " + name + " ORDER BY " + std::string(t.order) + ";\nDROP TABLE " + name +
                 ";\nALTER TABLE " + staged + " RENAME TO " + name + ";");
}

}  // namespace

Result<> CreateSchema(sqlite::Database& db) {
  return db.Exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;\n" +
                 CreateSql(Machines()) + CreateSql(Cells()) + CreateSql(Reservations()) +
                 CreateSql(Maintenances()) + CreateSql(Requests()));
}

std::string ColumnDeclaration(std::string_view table, std::string_view column) {
  std::string d;
  WithTable(table, [&](const auto& t) { d = Declaration(t, column); });
  return d;
}

Result<> RebuildTable(sqlite::Database& db, std::string_view table) {
  Result<> done;
  if (!WithTable(table, [&](const auto& t) { done = Rebuild(db, t); })) {
    return base::Fail("no table " + std::string(table) + " to make again");
  }
  return done;
}

Result<RowWriter> RowWriter::Prepare(sqlite::Database& db, PlatformKeys keys) {
  RowWriter w;
  w.keys_ = std::move(keys);
  w.machine_ = QL_TRY(db.Prepare(InsertSql(Machines())));
  w.cell_ = QL_TRY(db.Prepare(InsertSql(Cells())));
  w.reservation_ = QL_TRY(db.Prepare(InsertSql(Reservations())));
  w.maintenance_ = QL_TRY(db.Prepare(InsertSql(Maintenances())));
  w.request_ = QL_TRY(db.Prepare(InsertSql(Requests())));
  w.meta_ = QL_TRY(db.Prepare("INSERT OR REPLACE INTO meta VALUES(?1, ?2)"));
  w.trim_requests_ = QL_TRY(db.Prepare(
      "DELETE FROM requests WHERE seq <= (SELECT max(seq) FROM requests) - ?1"));
  w.clear_requests_ = QL_TRY(db.Prepare("DELETE FROM requests"));
  return w;
}

Result<> RowWriter::Machine(const sandbox::Machine& m, int64_t pos) {
  return BindRow(machine_, Machines(), m, RowContext{&keys_, pos, {}});
}

Result<> RowWriter::Cell(std::string_view machine_id, const sandbox::Cell& c) {
  return BindRow(cell_, Cells(), c, RowContext{&keys_, 0, std::string(machine_id)});
}

Result<> RowWriter::Reservation(const sandbox::Reservation& r) {
  return BindRow(reservation_, Reservations(), r, RowContext{&keys_, 0, {}});
}

Result<> RowWriter::Maintenance(const sandbox::Maintenance& t) {
  return BindRow(maintenance_, Maintenances(), t, RowContext{&keys_, 0, {}});
}

Result<> RowWriter::Counters(uint64_t rng_state, uint64_t next_seq) {
  // As text: SQLite's integers are signed, the generator's state uses all 64 bits.
  QL_TRY_VOID(Meta("rng_state", std::to_string(rng_state)));
  return Meta("next_seq", std::to_string(next_seq));
}

Result<> RowWriter::Meta(std::string_view key, std::string_view value) {
  return meta_.Bind(1, key).Bind(2, value).Run();
}

Result<> RowWriter::Clock(const ClockSetting& c) {
  QL_TRY_VOID(Meta("clock_at", std::to_string(c.at)));
  return Meta("clock_frozen", c.frozen ? "1" : "0");
}

Result<> RowWriter::Request(const LoggedRequest& r) {
  return BindRow(request_, Requests(), r, RowContext{});
}

Result<> RowWriter::TrimRequests() {
  return trim_requests_.Bind(1, static_cast<int64_t>(RequestLog::kKeep)).Run();
}

Result<> RowWriter::ClearRequests() { return clear_requests_.Run(); }

Result<> RowWriter::Write(std::span<const ChangeSet> sets) {
  if (sets.empty()) return {};
  // In order, so that a record a later set changed again ends as that one left it.
  for (const ChangeSet& c : sets) {
    for (const sandbox::Reservation& r : c.reservations) QL_TRY_VOID(Reservation(r));
    for (const ChangeSet::CellRow& row : c.cells) QL_TRY_VOID(Cell(row.machine_id, row.cell));
    // Its row exists since the file was made: only its status is written (Machines()).
    for (const sandbox::Machine& m : c.machines) QL_TRY_VOID(Machine(m, 0));
    for (const sandbox::Maintenance& t : c.maintenances) QL_TRY_VOID(Maintenance(t));
  }
  QL_TRY_VOID(Clock(sets.back().clock));
  return Counters(sets.back().rng_state, sets.back().next_seq);
}

Result<> RowWriter::WriteAll(const WorldState& world) {
  int64_t pos = 0;
  for (const sandbox::Machine& m : world.machines) {
    QL_TRY_VOID(Machine(m, pos++));
    for (const sandbox::Cell& c : m.cells) QL_TRY_VOID(Cell(m.id, c));
  }
  for (const sandbox::Reservation& r : world.reservations) QL_TRY_VOID(Reservation(r));
  for (const sandbox::Maintenance& t : world.maintenances) QL_TRY_VOID(Maintenance(t));
  return Counters(world.rng_state, world.next_seq);
}

Result<> ClearWorld(sqlite::Database& db) {
  std::string sql;
  for (std::string_view table :
       {Machines().name, Cells().name, Reservations().name, Maintenances().name}) {
    sql += "DELETE FROM " + std::string(table) + ";";
  }
  return db.Exec(sql);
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
  if (std::optional<uint64_t> v = base::ParseNumber<uint64_t>(text)) return *v;
  return base::Fail(Corrupt("meta " + std::string(key) + " is \"" + text + "\""));
}

}  // namespace

Result<std::optional<ClockSetting>> ReadClock(sqlite::Database& db) {
  const std::string frozen = QL_TRY(ReadMeta(db, "clock_frozen"));
  if (frozen.empty() && QL_TRY(ReadMeta(db, "clock_at")).empty()) return std::nullopt;
  const std::optional<int64_t> at = base::ParseNumber<int64_t>(QL_TRY(ReadMeta(db, "clock_at")));
  if (!at || (frozen != "0" && frozen != "1")) return base::Fail(Corrupt("its clock is unreadable"));
  return ClockSetting{*at, frozen == "1"};
}

Result<WorldState> ReadWorld(sqlite::Database& db, const PlatformKeys& keys) {
  WorldState w;
  std::map<std::string, size_t, std::less<>> index;
  QL_TRY_VOID(ReadRows(db, Machines(), [&](Machine m, const RowContext&) -> Result<> {
    index.emplace(m.id, w.machines.size());
    w.machines.push_back(std::move(m));
    return {};
  }));
  QL_TRY_VOID(ReadRows(db, Cells(), [&](Cell c, const RowContext& ctx) -> Result<> {
    auto it = index.find(ctx.machine_id);
    if (it == index.end()) return base::Fail(Corrupt("a cell of an unknown machine"));
    w.machines[it->second].cells.push_back(std::move(c));
    return {};
  }));
  QL_TRY_VOID(ReadRows(db, Reservations(), [&](Reservation r, const RowContext&) -> Result<> {
    Translate(r, keys);
    w.reservations.push_back(std::move(r));
    return {};
  }));
  QL_TRY_VOID(ReadRows(db, Maintenances(), [&](Maintenance t, const RowContext&) -> Result<> {
    Translate(t, keys);
    w.maintenances.push_back(std::move(t));
    return {};
  }));
  w.rng_state = QL_TRY(MetaNumber(db, "rng_state"));
  w.next_seq = QL_TRY(MetaNumber(db, "next_seq"));
  if (w.machines.size() < 2) return base::Fail(Corrupt("it holds no machines"));
  return w;
}

Result<std::vector<LoggedRequest>> ReadRequests(sqlite::Database& db) {
  std::vector<LoggedRequest> out;
  QL_TRY_VOID(ReadRows(db, Requests(), [&](LoggedRequest r, const RowContext&) -> Result<> {
    out.push_back(std::move(r));
    return {};
  }));
  return out;
}

}  // namespace quaylock::sandbox
