#pragma once

// A thin owner of one SQLite connection and its prepared statements, with errors as values.
// The data file's schema and rules live in store_*.cpp; nothing here knows the sandbox.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quaylock::sandbox::sqlite {

using base::Result;

// The SQLite result code behind an error, for callers that tell causes apart.
struct Code {
  int value = SQLITE_ERROR;
};

// One prepared statement; parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Statement(Statement&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  ~Statement() { sqlite3_finalize(s_); }

  Statement& Bind(int i, std::string_view v);
  Statement& Bind(int i, const char* v) { return Bind(i, std::string_view(v)); }
  Statement& Bind(int i, int64_t v);
  Statement& Bind(int i, int v) { return Bind(i, static_cast<int64_t>(v)); }
  Statement& Bind(int i, uint64_t v) { return Bind(i, static_cast<int64_t>(v)); }
  Statement& Bind(int i, bool v) { return Bind(i, static_cast<int64_t>(v)); }
  Statement& Bind(int i, double v);
  Statement& BindNull(int i);
  template <class T>
  Statement& Bind(int i, const std::optional<T>& v) {
    return v ? Bind(i, *v) : BindNull(i);
  }

  // Runs to the next row: true with a row to read, false when done.
  Result<bool> Step();
  // Runs a statement that returns no rows, then makes it ready for the next run.
  Result<> Run();
  void Reset() { sqlite3_reset(s_); }

  bool IsNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  std::string Text(int c) const;
  int64_t Int(int c) const { return sqlite3_column_int64(s_, c); }
  double Real(int c) const { return sqlite3_column_double(s_, c); }
  std::optional<int64_t> OptInt(int c) const;
  std::optional<std::string> OptText(int c) const;

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
};

class Database {
 public:
  Database() = default;
  Database(Database&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Database& operator=(Database&& o) noexcept;
  ~Database() { Close(); }

  // Opens `path` with sqlite3_open_v2's `flags`.
  static Result<Database> Open(const std::string& path, int flags);

  Result<> Exec(std::string_view sql);
  Result<Statement> Prepare(std::string_view sql);
  // The single value of a one-row query, as text.
  Result<std::string> QueryText(std::string_view sql);

  // Closes without folding the write-ahead log into the database file, so a start that
  // fails leaves the file's bytes as they were.
  void CloseUntouched();
  void Close();

  sqlite3* get() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// An error for the last failure on `db` (or `code` when there is no connection), in words a
// user can act on.
base::Error ErrorOf(sqlite3* db, int code);

// The SQLite result code carried by `e`, or SQLITE_OK for an error of another kind.
int CodeOf(const base::Error& e);

}  // namespace quaylock::sandbox::sqlite
