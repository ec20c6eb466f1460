#include "sandbox/store/sqlite_store.h"

#include <unistd.h>

#include <chrono>
#include <utility>

namespace quaylock::sandbox {

SqliteStore::SqliteStore(sqlite::Database db, RowWriter rows, int lock_fd)
    : db_(std::move(db)), rows_(std::move(rows)), lock_fd_(lock_fd) {
  log_writer_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(log_mu_);
    while (!stopping_) {
      log_cv_.wait_for(lock, std::chrono::milliseconds(200));
      lock.unlock();
      FlushRequests();
      lock.lock();
    }
  });
}

SqliteStore::~SqliteStore() {
  {
    std::lock_guard<std::mutex> lock(log_mu_);
    stopping_ = true;
  }
  log_cv_.notify_all();
  log_writer_.join();
  FlushRequests();
  rows_ = RowWriter();  // statements go before their connection
  db_.Close();
  // Only now: closing any descriptor of the file drops the process's locks on it.
  close(lock_fd_);
}

template <class F>
Result<> SqliteStore::InTransaction(F&& body) {
  QL_TRY_VOID(db_.Exec("BEGIN IMMEDIATE"));
  Result<> done = body();
  if (done) done = db_.Exec("COMMIT");
  if (!done) (void)db_.Exec("ROLLBACK");
  return done;
}

Result<> SqliteStore::Commit(const Changes& changes) {
  std::lock_guard<std::mutex> lock(db_mu_);
  return InTransaction([&] { return rows_.Write(changes); });
}

Result<WorldState> SqliteStore::Load() {
  std::lock_guard<std::mutex> lock(db_mu_);
  return ReadWorld(db_, rows_.keys());
}

void SqliteStore::LogRequest(const LoggedRequest& r) {
  std::lock_guard<std::mutex> lock(log_mu_);
  pending_.push_back(r);
}

void SqliteStore::ClearRequests() {
  std::lock_guard<std::mutex> lock(log_mu_);
  pending_.clear();
  clear_pending_ = true;
}

Result<> SqliteStore::Reset(const WorldState& world) {
  std::lock_guard<std::mutex> lock(db_mu_);
  return InTransaction([&]() -> Result<> {
    QL_TRY_VOID(ClearWorld(db_));
    return rows_.WriteAll(world);
  });
}

void SqliteStore::FlushRequests() {
  std::vector<LoggedRequest> batch;
  bool clear = false;
  {
    std::lock_guard<std::mutex> lock(log_mu_);
    batch.swap(pending_);
    clear = std::exchange(clear_pending_, false);
  }
  if (batch.empty() && !clear) return;
  std::lock_guard<std::mutex> lock(db_mu_);
  // The log is a convenience: entries that cannot be written (a full disk) are dropped
  // rather than holding up the world's commits.
  (void)InTransaction([&]() -> Result<> {
    if (clear) QL_TRY_VOID(rows_.ClearRequests());
    for (const LoggedRequest& r : batch) QL_TRY_VOID(rows_.Request(r));
    return rows_.TrimRequests();
  });
}

}  // namespace quaylock::sandbox
