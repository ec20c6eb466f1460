#pragma once

// The data file's versions (PRAGMA user_version). A file of an earlier version is brought to
// this one when it is opened, one numbered migration after another, in the transaction that
// opens it: a migration that fails leaves the file as it was. A file of a later version is
// refused.

#include "base/error.h"
#include "sandbox/store/sqlite_db.h"

namespace quaylock::sandbox {

// 2: platforms kept as key digests (version 1 held the keys themselves).
// 3: the request log keeps each answer's body and its length.
// 4: reservations keyed by creation order, without an index on their identifiers; a cell's
//    occupancy no longer written as its reservations change it (the world settles it).
// 5: the outbox: each change's events, written with it, and their deliveries' state.
inline constexpr int kSchemaVersion = 5;
// The oldest version a migration starts from. Version 1 kept the API keys in the clear and
// is not read: the keys cannot be taken out of such a file safely, only left in it.
inline constexpr int kOldestMigrated = 2;

// Brings `db`, a file of version `from` (kOldestMigrated to kSchemaVersion), to
// kSchemaVersion. Call inside a transaction.
base::Result<> Migrate(sqlite::Database& db, int from);

}  // namespace quaylock::sandbox
