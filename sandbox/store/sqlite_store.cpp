#include "sandbox/store/sqlite_store.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace quaylock::sandbox {
namespace {

// How often the request log is written. Under a flood only the newest entries the file keeps
// are written each time, so a longer wait writes fewer that are trimmed again soon after.
constexpr auto kLogEvery = std::chrono::seconds(1);
// The request log waits for a pause this long in the world's commits before each piece it
// writes, for at most kLogPatience: under a flood of changes it would take turns with them.
constexpr auto kCommitPause = std::chrono::milliseconds(20);
constexpr auto kLogPatience = std::chrono::seconds(10);
// How long a waiter watches a commit, awake, before it sleeps (AwaitCommit).
constexpr auto kWatchCommit = std::chrono::microseconds(200);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

SqliteStore::SqliteStore(sqlite::Database db, RowWriter rows, int lock_fd)
    : db_(std::move(db)), rows_(std::move(rows)), lock_fd_(lock_fd) {
  log_writer_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(log_mu_);
    while (!stopping_) {
      log_cv_.wait_for(lock, kLogEvery);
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
  {
    std::lock_guard<std::mutex> lock(db_mu_);
    CommitQueued();
  }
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

uint64_t SqliteStore::Queue(ChangeSet changes) {
  std::lock_guard<std::mutex> lock(queue_mu_);
  queued_.push_back(std::move(changes));
  return ++issued_;
}

uint64_t SqliteStore::LastTicket() {
  std::lock_guard<std::mutex> lock(queue_mu_);
  // Nothing queued since the world returned to the file: what it shows is committed.
  return issued_ == returned_at_ ? 0 : issued_;
}

Result<> SqliteStore::WaitCommitted(uint64_t ticket) {
  std::unique_lock<std::mutex> lock(queue_mu_);
  while (settled_through_ < ticket) {
    if (leading_) {
      AwaitCommit(lock, ticket);
      continue;
    }
    // The first waiter commits for everyone; the others queue behind it meanwhile, and the
    // next commit takes them all.
    leading_ = true;
    lock.unlock();
    commits_waiting_.fetch_add(1);
    {
      std::lock_guard<std::mutex> db(db_mu_);
      commits_waiting_.fetch_sub(1);
      CommitQueued();
    }
    lock.lock();
    leading_ = false;
    commits_ended_.fetch_add(1, std::memory_order_release);
    settled_.notify_all();
  }
  return Outcome(ticket);
}

void SqliteStore::AwaitCommit(std::unique_lock<std::mutex>& lock, uint64_t ticket) {
  // A commit takes some tens of microseconds, and a thread put to sleep takes about as long
  // again to be woken: to answer, or to make the next commit, which waits for it meanwhile.
  // So the commit is watched awake first, and slept through only when it runs long (one that
  // copies the write-ahead log back into the file).
  const uint64_t round = commits_ended_.load(std::memory_order_relaxed);
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kWatchCommit;
  while (commits_ended_.load(std::memory_order_acquire) == round &&
         std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 16; ++i) CpuRelax();
  }
  lock.lock();
  settled_.wait(lock, [&] { return !leading_ || settled_through_ >= ticket; });
}

void SqliteStore::CommitQueued() {
  std::vector<ChangeSet> sets;
  bool failed = false;
  uint64_t first = 0, last = 0;
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    sets.swap(queued_);
    first = taken_ + 1;
    last = taken_ = issued_;
    failed = failed_;
  }
  if (sets.empty()) return;
  last_commit_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_relaxed);
  Result<> done;
  // Sets made on top of a failed one are not written: they fail with it.
  if (!failed) {
    rows_.NumberEvents(sets);
    done = InTransaction([&] { return rows_.Write(sets); });
  }
  std::lock_guard<std::mutex> lock(queue_mu_);
  if (failed) {
    failures_.back().last = last;
  } else if (!done) {
    failed_ = true;
    failures_.push_back({first, last, done.error().message()});
  }
  settled_through_ = last;
  settled_.notify_all();
  if (EventSink* sink = sink_.load(); done && !failed && sink != nullptr) {
    // Only what is committed is sent: an event of a change the file does not hold would tell
    // a platform of something a restart undoes.
    std::vector<Event> events;
    for (ChangeSet& c : sets) {
      for (Event& e : c.events) events.push_back(std::move(e));
    }
    if (!events.empty()) sink->Publish(std::move(events));
  }
}

Result<> SqliteStore::Outcome(uint64_t ticket) const {
  for (auto f = failures_.rbegin(); f != failures_.rend() && f->last >= ticket; ++f) {
    if (f->first <= ticket) return base::Fail(f->message);
  }
  return {};
}

bool SqliteStore::Failed() {
  std::lock_guard<std::mutex> lock(queue_mu_);
  return failed_;
}

void SqliteStore::Recovered() {
  std::lock_guard<std::mutex> lock(queue_mu_);
  if (!failed_) return;
  failed_ = false;
  // Still queued, never to be written: made on the world that was just dropped.
  queued_.clear();
  taken_ = settled_through_ = failures_.back().last = returned_at_ = issued_;
  settled_.notify_all();
}

Result<WorldState> SqliteStore::Load() {
  std::lock_guard<std::mutex> lock(db_mu_);
  return ReadWorld(db_, rows_.keys());
}

void SqliteStore::LogRequest(const LoggedRequest& r) {
  std::lock_guard<std::mutex> lock(log_mu_);
  pending_.push_back(r);
  if (pending_.size() > RequestLog::kKeep) pending_.pop_front();
}

void SqliteStore::ClearRequests() {
  std::lock_guard<std::mutex> lock(log_mu_);
  pending_.clear();
  clear_pending_ = true;
}

Result<> SqliteStore::Reset(const WorldState& world) {
  std::lock_guard<std::mutex> lock(db_mu_);
  // What was answered before the reset is committed first, in case the reset cannot be.
  CommitQueued();
  QL_TRY_VOID(InTransaction([&]() -> Result<> {
    QL_TRY_VOID(ClearWorld(db_));
    return rows_.WriteAll(world);
  }));
  // The world becomes `world`: a failed commit before it has nothing left to return to.
  Recovered();
  return {};
}

void SqliteStore::SetEventSink(EventSink* sink) {
  // Under the connection's lock: no commit is publishing to the sink being replaced.
  std::lock_guard<std::mutex> db(db_mu_);
  sink_ = sink;
}

void SqliteStore::KeepDelivery(const Delivery& d) {
  std::lock_guard<std::mutex> lock(log_mu_);
  auto [at, added] = delivery_at_.emplace(d.id, deliveries_pending_.size());
  if (added) {
    deliveries_pending_.push_back(d);
  } else {
    deliveries_pending_[at->second] = d;
  }
}

void SqliteStore::ClearDeliveries() {
  {
    std::lock_guard<std::mutex> lock(log_mu_);
    deliveries_pending_.clear();
    delivery_at_.clear();
  }
  // At once rather than with the next batch: a delivery committed after this call must stay.
  std::lock_guard<std::mutex> db(db_mu_);
  (void)InTransaction([&] { return rows_.ClearDeliveries(); });
}

void SqliteStore::AwaitCommitPause(std::chrono::steady_clock::time_point patience) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(log_mu_);
  while (!stopping_ && Clock::now() < patience) {
    const Clock::time_point last{Clock::duration(last_commit_.load(std::memory_order_relaxed))};
    if (Clock::now() - last >= kCommitPause) return;
    log_cv_.wait_until(lock, std::min(last + kCommitPause, patience));
  }
}

void SqliteStore::FlushRequests() {
  std::deque<LoggedRequest> batch;
  std::vector<Delivery> deliveries;
  bool clear = false;
  {
    std::lock_guard<std::mutex> lock(log_mu_);
    batch.swap(pending_);
    deliveries.swap(deliveries_pending_);
    delivery_at_.clear();
    clear = std::exchange(clear_pending_, false);
  }
  // In pieces, each its own transaction, so that a request's commit waits for one piece at
  // the most, not for a whole flood's answers.
  constexpr size_t kPiece = 32;
  const auto patience = std::chrono::steady_clock::now() + kLogPatience;
  for (size_t at = 0; at < batch.size() || clear; at += kPiece) {
    AwaitCommitPause(patience);
    // A request waiting to commit goes first: the connection's mutex is not fair.
    while (commits_waiting_.load() > 0) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(db_mu_);
    // The log is a convenience: entries that cannot be written (a full disk) are dropped
    // rather than holding up the world's commits.
    (void)InTransaction([&]() -> Result<> {
      if (std::exchange(clear, false)) QL_TRY_VOID(rows_.ClearRequests());
      for (size_t i = at; i < std::min(batch.size(), at + kPiece); ++i) {
        QL_TRY_VOID(rows_.Request(batch[i]));
      }
      return rows_.TrimRequests();
    });
  }
  // The deliveries' attempts likewise: losing the last of them to a crash only sends those
  // events again, which a receiver dedupes by webhook-id.
  constexpr size_t kDeliveryPiece = 512;
  for (size_t at = 0; at < deliveries.size(); at += kDeliveryPiece) {
    AwaitCommitPause(patience);
    while (commits_waiting_.load() > 0) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(db_mu_);
    (void)InTransaction([&]() -> Result<> {
      for (size_t i = at; i < std::min(deliveries.size(), at + kDeliveryPiece); ++i) {
        QL_TRY_VOID(rows_.Delivery(deliveries[i]));
      }
      return rows_.TrimDeliveries();
    });
  }
}

}  // namespace quaylock::sandbox
