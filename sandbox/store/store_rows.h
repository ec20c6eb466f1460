#pragma once

// The data file's tables and the world's records as rows: the schema, the statements that
// write changed records, and reading a whole world back.

#include <cstdint>
#include <string>
#include <vector>

#include "sandbox/log/request_log.h"
#include "sandbox/store/key_digest.h"
#include "sandbox/store/sqlite_db.h"
#include "sandbox/world/store.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

// PRAGMA application_id of our files ("QLSB"), and PRAGMA user_version, the schema's version.
inline constexpr uint32_t kApplicationId = 0x514c5342;
// 2: platforms kept as key digests; files of version 1 held the keys themselves.
inline constexpr int kSchemaVersion = 2;

// Creates the tables in an empty database.
Result<> CreateSchema(sqlite::Database& db);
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
  Result<> Cell(const sandbox::Machine& m, const sandbox::Cell& c);
  Result<> Reservation(const sandbox::Reservation& r);
  Result<> Maintenance(const sandbox::Maintenance& t);
  // The generator's position and the next creation number.
  Result<> Counters(uint64_t rng_state, uint64_t next_seq);
  Result<> Meta(std::string_view key, std::string_view value);
  Result<> Request(const LoggedRequest& r);
  // Drops all but the newest entries, as many as the console keeps.
  Result<> TrimRequests();
  Result<> ClearRequests();

  // The rows of `changes`.
  Result<> Write(const Changes& changes);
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

}  // namespace quaylock::sandbox
