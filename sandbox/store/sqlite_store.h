#pragma once

// The store of --data FILE: one SQLite connection in WAL mode, held exclusively. A commit is
// one transaction; with synchronous=NORMAL it is in the write-ahead log, in the kernel's
// hands, when Commit returns, so it survives the process being killed at any moment (a
// power cut may lose the last ones, which a stand-in for tests can afford).

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sandbox/store/sqlite_db.h"
#include "sandbox/world/store.h"
#include "sandbox/store/store_rows.h"

namespace quaylock::sandbox {

class SqliteStore final : public Store {
 public:
  // Takes an open connection and the descriptor whose lock keeps other sandboxes out.
  SqliteStore(sqlite::Database db, RowWriter rows, int lock_fd);
  // Writes the pending request log and closes the file, folding the log into it.
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  Result<> Commit(const Changes& changes) override;
  Result<WorldState> Load() override;
  void LogRequest(const LoggedRequest& r) override;
  void ClearRequests() override;
  Result<> Reset(const WorldState& world) override;

 private:
  // Runs `body` in one transaction, rolled back when it fails. Call with db_mu_ held.
  template <class F>
  Result<> InTransaction(F&& body);
  // Writes the request log entries waiting in pending_.
  void FlushRequests();

  std::mutex db_mu_;  // the connection: commits and the log writer share it
  sqlite::Database db_;
  RowWriter rows_;
  int lock_fd_;

  std::mutex log_mu_;
  std::condition_variable log_cv_;
  std::vector<LoggedRequest> pending_;
  bool clear_pending_ = false;
  bool stopping_ = false;
  // The request log is written in batches, off the requests' path: a read costs no write.
  std::thread log_writer_;
};

}  // namespace quaylock::sandbox
