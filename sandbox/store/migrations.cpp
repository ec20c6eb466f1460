#include "sandbox/store/migrations.h"

#include <string>
#include <string_view>
#include <vector>

#include "sandbox/store/store_rows.h"

namespace quaylock::sandbox {
namespace {

// One step forward: from version `from` to from + 1. The columns it adds are declared as the
// table's column list declares them (store_rows.cpp), and a table it makes again is made as
// the list declares it, so a migrated file and a new one have the same tables.
struct Migration {
  int from;
  std::string_view table;
  std::vector<std::string_view> added_columns;
  bool rebuilt = false;  // the table made again: a new key or index
  bool made = false;     // a new table
};

const std::vector<Migration>& Migrations() {
  static const std::vector<Migration> m{
      {2, "requests", {"answer_body", "answer_bytes"}},
      // The cells' rows stay: what they hold is what the world settles them to on loading.
      {3, "reservations", {}, true},
      {4, "deliveries", {}, false, true},
  };
  return m;
}

}  // namespace

base::Result<> Migrate(sqlite::Database& db, int from) {
  for (const Migration& m : Migrations()) {
    if (m.from < from) continue;
    for (std::string_view column : m.added_columns) {
      const std::string declaration = ColumnDeclaration(m.table, column);
      if (declaration.empty()) {
        return base::Fail("migration " + std::to_string(m.from) + " adds " + std::string(column) +
                          ", which " + std::string(m.table) + " does not declare");
      }
      QL_TRY_VOID(db.Exec("ALTER TABLE " + std::string(m.table) + " ADD COLUMN " + declaration));
    }
    if (m.rebuilt) QL_TRY_VOID(RebuildTable(db, m.table));
    if (m.made) QL_TRY_VOID(CreateTable(db, m.table));
  }
  return db.Exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
}

}  // namespace quaylock::sandbox
