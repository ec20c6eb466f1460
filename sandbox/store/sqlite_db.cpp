#include "sandbox/store/sqlite_db.h"

#include <utility>

namespace quaylock::sandbox::sqlite {

base::Error ErrorOf(sqlite3* db, int code) {
  if (db != nullptr) code = sqlite3_extended_errcode(db);
  std::string why;
  switch (code & 0xff) {
    case SQLITE_FULL: why = "the disk is full"; break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: why = "the file is corrupt"; break;
    case SQLITE_READONLY: why = "the file is read-only"; break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: why = "the file is in use by another process"; break;
    default: why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code); break;
  }
  return base::Error::WithDetail(why, Code{code});
}

int CodeOf(const base::Error& e) {
  const Code* c = e.Find<Code>();
  return c != nullptr ? c->value : SQLITE_OK;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  std::swap(db_, o.db_);
  std::swap(s_, o.s_);
  return *this;
}

Statement& Statement::Bind(int i, std::string_view v) {
  sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::Bind(int i, int64_t v) {
  sqlite3_bind_int64(s_, i, v);
  return *this;
}

Statement& Statement::Bind(int i, double v) {
  sqlite3_bind_double(s_, i, v);
  return *this;
}

Statement& Statement::BindNull(int i) {
  sqlite3_bind_null(s_, i);
  return *this;
}

Result<bool> Statement::Step() {
  const int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  base::Error e = ErrorOf(db_, rc);
  sqlite3_reset(s_);
  return base::Fail(std::move(e));
}

Result<> Statement::Run() {
  Result<bool> r = Step();
  sqlite3_reset(s_);
  if (!r) return base::Fail(r.error());
  return {};
}

std::string Statement::Text(int c) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
  return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(s_, c));
}

std::optional<int64_t> Statement::OptInt(int c) const {
  if (IsNull(c)) return std::nullopt;
  return Int(c);
}

std::optional<std::string> Statement::OptText(int c) const {
  if (IsNull(c)) return std::nullopt;
  return Text(c);
}

Database& Database::operator=(Database&& o) noexcept {
  std::swap(db_, o.db_);
  return *this;
}

Result<Database> Database::Open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_EXRESCODE, nullptr);
  Database owner(db);
  if (rc != SQLITE_OK) return base::Fail(ErrorOf(db, rc));
  return owner;
}

Result<> Database::Exec(std::string_view sql) {
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return base::Fail(ErrorOf(db_, SQLITE_ERROR));
  }
  return {};
}

Result<Statement> Database::Prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &s, nullptr) != SQLITE_OK) {
    return base::Fail(ErrorOf(db_, SQLITE_ERROR));
  }
  return Statement(db_, s);
}

Result<std::string> Database::QueryText(std::string_view sql) {
  Statement s = QL_TRY(Prepare(sql));
  if (!QL_TRY(s.Step())) return std::string();
  return s.Text(0);
}

void Database::CloseUntouched() {
  if (db_ == nullptr) return;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  Close();
}

void Database::Close() {
  if (db_ == nullptr) return;
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace quaylock::sandbox::sqlite
