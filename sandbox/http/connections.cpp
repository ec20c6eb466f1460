#include "sandbox/http/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quaylock::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

// How long a worker waits for a kept-alive client's next request before parking the
// connection: the next request of a busy client is usually there by then.
constexpr std::chrono::milliseconds kLinger{1};
// Every wait for more of a request, and for the socket to take more of an answer. The latter
// is long, as a web server's is: on a lossy link the kernel's retransmissions back off to
// seconds apart (0.2, 0.4, 0.8, 1.6, 3.2 s...), and an answer given up halfway is lost to the
// client for good (it never sends a request again once an answer has begun). A worker waiting
// counts as held, so a client that stops reading costs a thread, not the others' answers.
constexpr std::chrono::milliseconds kReadTimeout{5000};
constexpr std::chrono::seconds kWriteTimeout{30};

int PollFor(socket_t sock, short events, std::chrono::milliseconds wait) {
  pollfd p{sock, events, 0};
  const auto ms = std::max<int64_t>(wait.count(), 0);
  return ::poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
}

void Close(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

// Ends a connection with a reset: with a zero linger, close sends RST and drops whatever
// is unsent (no shutdown first, which would send FIN).
void Reset(socket_t sock) {
  linger now{1, 0};
  setsockopt(sock, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(sock);
}

void Address(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
    port = ntohs(in4.sin_port);
  }
  ip = text;
}

// Waits for `events` on `sock`, counting itself in `held` while it waits for the client.
bool WaitFor(socket_t sock, short events, std::chrono::milliseconds wait, std::atomic<int>& held) {
  if (PollFor(sock, events, std::chrono::milliseconds(0)) > 0) return true;
  ++held;
  const bool ready = PollFor(sock, events, wait) > 0;
  --held;
  return ready;
}

// A connection as the library reads and writes it while a worker serves it: reads give up at
// the current request's deadline, time spent waiting for the client counts the worker as
// held. Reads are buffered, since the library reads a request's head a byte at a time.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(socket_t sock, std::atomic<int>& held) : sock_(sock), held_(held) {}

  // `exchange` is the request's, once its head is read: a simulated cut refuses every write.
  void StartRequest(Clock::time_point deadline, const Exchange* exchange) {
    deadline_ = deadline;
    exchange_ = exchange;
  }
  // Bytes of a next request that arrived with the last one.
  bool Buffered() const { return off_ < len_; }

  bool is_readable() const override {
    if (Buffered()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    return WaitFor(sock_, POLLIN, std::min<std::chrono::milliseconds>(left, kReadTimeout), held_);
  }
  bool is_writable() const override {
    return WaitFor(sock_, POLLOUT, std::chrono::milliseconds(kWriteTimeout), held_);
  }
  ssize_t read(char* ptr, size_t size) override {
    if (!Buffered()) {
      if (!is_readable()) return -1;
      if (size >= sizeof buf_) return ::recv(sock_, ptr, size, 0);
      const ssize_t n = ::recv(sock_, buf_, sizeof buf_, 0);
      if (n <= 0) return n;
      off_ = 0;
      len_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, len_ - off_);
    std::memcpy(ptr, buf_ + off_, n);
    off_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (exchange_->cut != Cut::None || !is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0) Address(a, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len) == 0) Address(a, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  socket_t sock_;
  std::atomic<int>& held_;
  Clock::time_point deadline_;
  const Exchange* exchange_ = nullptr;
  char buf_[4096];
  size_t off_ = 0;
  size_t len_ = 0;
};

}  // namespace

// Workers: kBase that are free to work, whatever number of others slow clients hold (a
// worker waiting for its client counts as held), up to a cap. A burst of quick requests so
// does not start a thread each, and clients sending a byte a second do not take the workers
// that others need. Workers beyond kBase end after an idle spell, so threads and their
// memory go back when a crowd leaves.
class ConnectionServer::Workers {
 public:
  explicit Workers(int max) : max_(max) {}

  std::atomic<int>& held() { return held_; }

  void Enqueue(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    Reap();
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
    StartWanted();
  }

  // Called by the parked connections' watcher: workers that became held since are replaced
  // while requests wait. True while requests wait, to be called again soon.
  bool Grow() {
    std::lock_guard<std::mutex> lock(mu_);
    Reap();
    StartWanted();
    return !jobs_.empty();
  }

  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
    ended_.clear();
  }

 private:
  using Thread = std::list<std::thread>::iterator;
  static constexpr int kBase = 32;
  static constexpr std::chrono::seconds kIdleSpell{3};

  // A worker for each waiting request that no idle or starting worker will take, while
  // fewer than kBase are free of slow clients.
  void StartWanted() {
    while (!stopping_ && jobs_.size() > static_cast<size_t>(idle_ + starting_) && live_ < max_ &&
           live_ - held_ < kBase) {
      Start();
    }
  }

  void Start() {
    ++live_;
    ++starting_;
    auto self = threads_.emplace(threads_.end());
    *self = std::thread([this, self] { Work(self); });
  }

  // Joins the workers that ended: a thread's stack is given back only when it is joined.
  void Reap() {
    for (Thread t : ended_) {
      t->join();
      threads_.erase(t);
    }
    ended_.clear();
  }

  void Work(Thread self) {
    std::unique_lock<std::mutex> lock(mu_);
    --starting_;
    for (;;) {
      ++idle_;
      const bool woken =
          ready_.wait_for(lock, kIdleSpell, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (jobs_.empty()) {
        if (stopping_ || (!woken && live_ > kBase)) break;
        continue;
      }
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
    --live_;
    if (!stopping_) ended_.push_back(self);
  }

  const int max_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::vector<Thread> ended_;
  int live_ = 0;
  int idle_ = 0;      // waiting for a request
  int starting_ = 0;  // started, not yet waiting
  std::atomic<int> held_{0};
  bool stopping_ = false;
};

// Connections between requests: one epoll set and one thread. A connection that becomes
// readable (a request, or the client closing) goes back to a worker; one silent past its
// idle limit is closed.
class ConnectionServer::Parked {
 public:
  Parked(std::chrono::milliseconds idle, std::function<void(socket_t)> ready,
         std::function<bool()> tick)
      : idle_(idle), ready_(std::move(ready)), tick_(std::move(tick)), epoll_(::epoll_create1(EPOLL_CLOEXEC)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e);
    thread_ = std::thread([this] { Watch(); });
  }

  ~Parked() { Stop(); }

  void Park(socket_t sock) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      Close(sock);
      return;
    }
    until_[sock] = Clock::now() + idle_;
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    e.data.fd = sock;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &e);
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    for (const auto& [sock, until] : until_) Close(sock);
    until_.clear();
    ::close(epoll_);
    ::close(wake_);
  }

 private:
  void Watch() {
    epoll_event events[64];
    bool soon = false;
    for (;;) {
      const int n = ::epoll_wait(epoll_, events, 64, soon ? kTick : static_cast<int>(kSweep.count()));
      std::vector<socket_t> ready;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return;
        for (int i = 0; i < n; ++i) {
          const int fd = events[i].data.fd;
          if (fd == wake_ || until_.erase(fd) == 0) continue;
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
          ready.push_back(fd);
        }
        if (const auto now = Clock::now(); now - swept_ >= kSweep) {
          swept_ = now;
          for (auto it = until_.begin(); it != until_.end();) {
            if (it->second > now) {
              ++it;
              continue;
            }
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
            Close(it->first);
            it = until_.erase(it);
          }
        }
      }
      for (socket_t s : ready) ready_(s);
      soon = tick_();
    }
  }

  static constexpr int kTick = 5;  // ms between looks at stalled requests
  static constexpr std::chrono::milliseconds kSweep{200};  // between looks for silent ones

  const std::chrono::milliseconds idle_;
  const std::function<void(socket_t)> ready_;
  const std::function<bool()> tick_;
  const int epoll_;
  const int wake_;
  std::mutex mu_;
  std::unordered_map<socket_t, Clock::time_point> until_;
  Clock::time_point swept_;
  bool stopping_ = false;
  std::thread thread_;
};

namespace {

// The library asks for a task queue per listen and shuts it down when listening ends; ours
// hands the connections to the server's own workers and stops them then.
class Dispatch : public httplib::TaskQueue {
 public:
  Dispatch(std::function<void(std::function<void()>)> enqueue, std::function<void()> stop)
      : enqueue_(std::move(enqueue)), stop_(std::move(stop)) {}
  void enqueue(std::function<void()> fn) override { enqueue_(std::move(fn)); }
  void shutdown() override { stop_(); }

 private:
  std::function<void(std::function<void()>)> enqueue_;
  std::function<void()> stop_;
};

}  // namespace

ConnectionServer::ConnectionServer(ConnectionLimits limits)
    : limits_(limits), workers_(std::make_shared<Workers>(limits.max_workers)) {
  parked_ = std::make_unique<Parked>(
      limits_.idle, [this](socket_t sock) { workers_->Enqueue([this, sock] { Serve(sock); }); },
      [this] { return workers_->Grow(); });
  new_task_queue = [this] {
    return new Dispatch([this](std::function<void()> fn) { workers_->Enqueue(std::move(fn)); },
                        [this] {
                          parked_->Stop();
                          workers_->Shutdown();
                        });
  };
}

ConnectionServer::~ConnectionServer() {
  parked_->Stop();
  workers_->Shutdown();
}

Exchange* ConnectionServer::ExchangeOf(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(exchanges_mu_);
  auto it = exchanges_.find(&req);
  return it != exchanges_.end() ? it->second : nullptr;
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  Serve(sock);
  return true;
}

void ConnectionServer::Serve(socket_t sock) {
  RequestStream stream(sock, workers_->held());
  for (;;) {
    if (!stream.Buffered() && PollFor(sock, POLLIN, kLinger) <= 0) {
      parked_->Park(sock);
      return;
    }
    bool closed = false;
    // The exchange lives on this worker's stack while the library reads, routes, answers
    // and logs the request; the library hands each callback the request, by which the
    // exchange is found.
    Exchange exchange;
    stream.StartRequest(Clock::now() + limits_.request, &exchange);
    const httplib::Request* begun = nullptr;
    const bool served = process_request(stream, false, closed, [&](httplib::Request& req) {
      exchange.start = std::chrono::steady_clock::now();
      begun = &req;
      std::lock_guard<std::mutex> lock(exchanges_mu_);
      exchanges_[begun] = &exchange;
    });
    if (begun != nullptr) {
      std::lock_guard<std::mutex> lock(exchanges_mu_);
      exchanges_.erase(begun);
    }
    if (exchange.cut == Cut::Reset) {
      Reset(sock);
      return;
    }
    if (!served || closed || exchange.cut == Cut::Drop) {
      Close(sock);
      return;
    }
  }
}

}  // namespace quaylock::sandbox
