#pragma once

// The data file's tables and the world's records as rows. Each table is one list of columns
// (store_rows.cpp) from which its schema, the statement that writes a record and the reading
// of a record are all made, so a stored field is one line there and, for files made before
// it, one migration (migrations.h).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/log/request_log.h"
#include "sandbox/store/key_digest.h"
#include "sandbox/store/sqlite_db.h"
#include "sandbox/world/store.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

// PRAGMA application_id of our files ("QLSB").
inline constexpr uint32_t kApplicationId = 0x514c5342;

// Creates the tables, as this version has them, in an empty database.
Result<> CreateSchema(sqlite::Database& db);
// `column` of `table` as CREATE TABLE declares it ("answer_bytes INTEGER"), for a migration
// that adds it; empty when the table has no such column.
std::string ColumnDeclaration(std::string_view table, std::string_view column);
// Makes `table` again as this version declares it (its key, its indexes) with the rows it
// holds, for a migration that changes more than the columns: every column this version
// declares must be there already.
Result<> RebuildTable(sqlite::Database& db, std::string_view table);
// Deletes every record of the world (machines, cells, reservations, tickets); the meta table
// and the request log stay.
Result<> ClearWorld(sqlite::Database& db);

// Prepared writes of the world's records; each one inserts the record or replaces it.
class RowWriter {
 public:
  // `keys`: the translation of the records' platforms.
  static Result<RowWriter> Prepare(sqlite::Database& db, PlatformKeys keys);

  const PlatformKeys& keys() const { return keys_; }

  Result<> Machine(const sandbox::Machine& m, int64_t pos);
  Result<> Cell(std::string_view machine_id, const sandbox::Cell& c);
  Result<> Reservation(const sandbox::Reservation& r);
  Result<> Maintenance(const sandbox::Maintenance& t);
  // The generator's position and the next creation number.
  Result<> Counters(uint64_t rng_state, uint64_t next_seq);
  Result<> Meta(std::string_view key, std::string_view value);
  // The world's clock, which a restart goes on from.
  Result<> Clock(const ClockSetting& c);
  Result<> Request(const LoggedRequest& r);
  // Drops all but the newest entries, as many as the console keeps.
  Result<> TrimRequests();
  Result<> ClearRequests();

  // The rows of `sets`, in order, and the generator's position after the last one.
  Result<> Write(std::span<const ChangeSet> sets);
  // Every row of `world`.
  Result<> WriteAll(const WorldState& world);

 private:
  sqlite::Statement machine_, machine_status_, cell_, reservation_, maintenance_, meta_, request_,
      trim_requests_, clear_requests_;
  PlatformKeys keys_;
};

// The world as the file holds it, its platforms translated by `keys`; a row that makes no
// sense is a corrupt file.
Result<WorldState> ReadWorld(sqlite::Database& db, const PlatformKeys& keys);
// The kept request log, oldest first.
Result<std::vector<LoggedRequest>> ReadRequests(sqlite::Database& db);
// The value of a meta key, empty when it has none.
Result<std::string> ReadMeta(sqlite::Database& db, std::string_view key);
// The world's clock as the file kept it; nullopt for a file that never kept one.
Result<std::optional<ClockSetting>> ReadClock(sqlite::Database& db);

}  // namespace quaylock::sandbox
