#pragma once

// The store of --data FILE: one SQLite connection in WAL mode, held exclusively. A commit is
// one transaction of every change set queued since the last one (group commit: the requests
// that wait meanwhile share it); with synchronous=NORMAL it is in the write-ahead log, in the
// kernel's hands, when WaitCommitted returns, so it survives the process being killed at any
// moment (a power cut may lose the last ones, which a stand-in for tests can afford).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "sandbox/store/sqlite_db.h"
#include "sandbox/world/store.h"
#include "sandbox/store/store_rows.h"

namespace quaylock::sandbox {

// It also keeps the delivery log (DeliveryKeeper): a change's events are written with it in
// its commit, pending, and published to the sender once committed; the sender's attempts are
// written later, in batches, with the request log.
class SqliteStore final : public Store {
 public:
  // Takes an open connection and the descriptor whose lock keeps other sandboxes out.
  SqliteStore(sqlite::Database db, RowWriter rows, int lock_fd);
  // Writes the pending request log and closes the file, folding the log into it.
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  uint64_t Queue(ChangeSet changes) override;
  uint64_t LastTicket() override;
  Result<> WaitCommitted(uint64_t ticket) override;
  bool Failed() override;
  void Recovered() override;
  Result<WorldState> Load() override;
  void LogRequest(const LoggedRequest& r) override;
  void ClearRequests() override;
  Result<> Reset(const WorldState& world) override;
  void KeepDelivery(const Delivery& d) override;
  void ClearDeliveries() override;
  void SetEventSink(EventSink* sink) override;

 private:
  // Runs `body` in one transaction, rolled back when it fails. Call with db_mu_ held.
  template <class F>
  Result<> InTransaction(F&& body);
  // Writes every queued change set in one transaction. Call with db_mu_ held.
  void CommitQueued();
  // Returns, with `lock` (on queue_mu_) held again, once the running commit is over or
  // `ticket` is settled.
  void AwaitCommit(std::unique_lock<std::mutex>& lock, uint64_t ticket);
  // Whether `ticket`, already settled, was committed. Call with queue_mu_ held.
  Result<> Outcome(uint64_t ticket) const;
  // Writes the request log entries waiting in pending_, and the deliveries' changes.
  void FlushRequests();
  // Returns once the world's commits pause (kCommitPause without one), at `patience` at the
  // latest, or at once when the store is stopping.
  void AwaitCommitPause(std::chrono::steady_clock::time_point patience);

  std::mutex db_mu_;  // the connection: commits and the log writer share it
  std::atomic<int> commits_waiting_{0};  // commits waiting for db_mu_, which the log yields to
  std::atomic<std::chrono::steady_clock::rep> last_commit_{0};  // when the latest commit began
  sqlite::Database db_;
  RowWriter rows_;
  int lock_fd_;

  // The change sets waiting for their commit. Lock order: the world's lock, db_mu_, queue_mu_.
  std::mutex queue_mu_;
  std::condition_variable settled_;  // a commit ended
  std::vector<ChangeSet> queued_;    // tickets taken_ + 1 ... issued_
  uint64_t issued_ = 0;              // the last ticket given out
  uint64_t taken_ = 0;               // the last ticket a commit took from the queue
  uint64_t settled_through_ = 0;     // every ticket up to this one is committed or failed
  uint64_t returned_at_ = 0;         // the last ticket when the world last returned to the file
  bool leading_ = false;             // a waiter is making the next commit for all
  std::atomic<uint64_t> commits_ended_{0};  // how many times a leader's commit ended
  bool failed_ = false;              // a commit failed; the world has not returned yet
  struct Failure {
    uint64_t first, last;
    std::string message;
  };
  std::vector<Failure> failures_;  // tickets that failed, one entry per failed commit and
                                   // the sets that were queued on top of it

  std::mutex log_mu_;
  std::condition_variable log_cv_;
  // The newest entries not written yet, at most as many as the file keeps: under a flood of
  // requests the older ones would only be written to be trimmed again.
  std::deque<LoggedRequest> pending_;
  bool clear_pending_ = false;
  // The latest form of each delivery changed since the last write, by id, in order of change.
  std::vector<Delivery> deliveries_pending_;
  std::unordered_map<std::string, size_t> delivery_at_;
  std::atomic<EventSink*> sink_{nullptr};
  bool stopping_ = false;
  // The request log is written in batches, off the requests' path: a read costs no write.
  std::thread log_writer_;
};

}  // namespace quaylock::sandbox
