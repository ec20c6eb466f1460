// bench/load: several clients run the whole reservation lifecycle against one sandbox at
// once, over kept-alive connections, and check what a stateful server must never do under
// concurrency. Each round a client creates a reservation on one of the machines near the
// centre, reads it, and ends it one of three ways (drop-off then pick-up; cancel; drop-off
// then abandon), checking its state after each step, and lists its ongoing reservations.
//
//   load URL KEY PID [clients] [rounds]
//
// Checks: every answer is valid JSON with the expected status; every reservation id is new;
// no cell is held by two unfinished reservations at once; afterwards every reservation reads
// back in the state its client left it and none is still ongoing; the server's open
// descriptors are back to their count before the run and its resident memory grew by little
// per reservation. Prints throughput and latency percentiles; exit status 1 on a failed check.

#include <dirent.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/api_path.h"
#include "json/json.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kPrefix(base::kAPIPrefix);

std::atomic<int> failures{0};
std::mutex report_mu;

void Fail(const std::string& what) {
  std::lock_guard<std::mutex> lock(report_mu);
  if (failures++ < 20) std::fprintf(stderr, "load: %s\n", what.c_str());
}

std::string Text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  return m != nullptr && m->kind == json::Kind::String ? m->text : "";
}

struct Shared {
  std::mutex mu;
  std::set<std::string> ids;                     // every reservation made
  std::map<std::string, std::string> held;       // cell -> unfinished reservation holding it
  std::map<std::string, std::string> final_state;  // reservation -> state its client left
  std::vector<double> latencies_ms;
  int no_cell = 0;  // creations refused because every fitting cell was taken
};

class Session {
 public:
  Session(const std::string& host, int port, const std::string& key) : http_(host, port) {
    http_.set_keep_alive(true);
    http_.set_tcp_nodelay(true);  // as curl does; else a POST body waits for a delayed ACK
    headers_ = {{"X-API-Key", key}};
  }

  // The answer's JSON, or nothing after reporting what was wrong.
  std::optional<json::Value> Call(const std::string& method, const std::string& path,
                                  const std::string& body, int want, std::vector<double>& lat,
                                  int* status = nullptr) {
    auto start = Clock::now();
    httplib::Result res = method == "GET" ? http_.Get(path.c_str(), headers_)
                                          : http_.Post(path.c_str(), headers_, body, "application/json");
    lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!res) {
      Fail(method + " " + path + ": " + httplib::to_string(res.error()));
      return std::nullopt;
    }
    auto parsed = json::Parse(res->body);
    if (!parsed) {
      Fail(method + " " + path + ": answer is not JSON: " + res->body.substr(0, 200));
      return std::nullopt;
    }
    if (status != nullptr) *status = res->status;
    if (res->status != want && status == nullptr) {
      Fail(method + " " + path + ": status " + std::to_string(res->status) + ": " + res->body.substr(0, 200));
      return std::nullopt;
    }
    return std::move(*parsed);
  }

 private:
  httplib::Client http_;
  httplib::Headers headers_;
};

struct ProcState {
  long rss_kib = 0;
  int fds = 0;
};

ProcState Read(int pid) {
  ProcState s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = std::stol(line.substr(6));
  }
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d)) s.fds += e->d_name[0] != '.';
    closedir(d);
  }
  return s;
}

void Client(int index, int rounds, int first_round, const std::string& host, int port,
            const std::string& key, const std::vector<std::string>& machines, Shared& shared) {
  Session s(host, port, key);
  std::vector<double> lat;
  for (int round = first_round; round < first_round + rounds; ++round) {
    const std::string& machine = machines[(index * 7 + round) % machines.size()];
    const std::string order = "load-" + std::to_string(index) + "-" + std::to_string(round);
    const std::string body = R"({"machine_id":")" + machine + R"(","platform_order_id":")" + order +
                             R"(","packaging":{"width":10,"height":10,"depth":10,"weight":1},)"
                             R"("grace_period_pickup":0})";
    int status = 0;
    auto made = s.Call("POST", kPrefix + "/reservations", body, 201, lat, &status);
    if (!made) continue;
    if (status == 409) {
      std::lock_guard<std::mutex> lock(shared.mu);
      ++shared.no_cell;
      continue;
    }
    if (status != 201) {
      Fail("create " + order + ": status " + std::to_string(status));
      continue;
    }
    const std::string id = Text(*made, "reservation_id");
    const json::Value* cell = made->Find("cell");
    const std::string cell_id = machine + "/" + (cell ? Text(*cell, "cell_id") : "");
    {
      std::lock_guard<std::mutex> lock(shared.mu);
      if (id.empty() || !shared.ids.insert(id).second) Fail("reservation id reused or empty: " + id);
      auto [it, fresh] = shared.held.emplace(cell_id, id);
      if (!fresh) Fail("cell " + cell_id + " given to " + id + " while " + it->second + " holds it");
    }
    const std::string path = kPrefix + "/reservations/" + id;
    auto expect = [&](const std::optional<json::Value>& v, const std::string& state) {
      if (v && Text(*v, "status") != state) {
        Fail(id + ": status " + Text(*v, "status") + ", expected " + state);
      }
    };
    expect(s.Call("GET", path, "", 200, lat), "PENDING");
    // The cell is released from our books before the call that frees it on the server.
    auto release = [&] {
      std::lock_guard<std::mutex> lock(shared.mu);
      shared.held.erase(cell_id);
    };
    std::string final_state;
    switch (round % 3) {
      case 0:
        expect(s.Call("POST", path + "/dropoffs", "", 200, lat), "DROPPED_OFF");
        release();
        expect(s.Call("POST", path + "/pickups", "", 200, lat), final_state = "PICKED_UP");
        break;
      case 1:
        release();
        expect(s.Call("POST", path + "/deletes", "", 200, lat), final_state = "CANCELLED");
        break;
      default:
        expect(s.Call("POST", path + "/dropoffs", "", 200, lat), "DROPPED_OFF");
        release();
        expect(s.Call("POST", path + "/abandons", "", 200, lat), final_state = "ABANDONED");
        break;
    }
    s.Call("GET", kPrefix + "/reservations?page_size=5", "", 200, lat);
    std::lock_guard<std::mutex> lock(shared.mu);
    shared.final_state[id] = final_state;
  }
  std::lock_guard<std::mutex> lock(shared.mu);
  shared.latencies_ms.insert(shared.latencies_ms.end(), lat.begin(), lat.end());
}

void RunClients(int clients, int rounds, int first_round, const std::string& host, int port,
                const std::string& key, const std::vector<std::string>& machines, Shared& shared) {
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back(Client, i, rounds, first_round, std::cref(host), port, std::cref(key),
                         std::cref(machines), std::ref(shared));
  }
  for (auto& t : threads) t.join();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: load URL KEY PID [clients] [rounds]\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::string key = argv[2];
  const int pid = std::stoi(argv[3]);
  const int clients = argc > 4 ? std::stoi(argv[4]) : 8;
  const int rounds = argc > 5 ? std::stoi(argv[5]) : 200;
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "load: only http://127.0.0.1:PORT is measured\n");
    return 2;
  }
  const std::string host = "127.0.0.1";
  const int port = std::stoi(url.substr(prefix.size()));

  std::vector<std::string> machines;
  {
    Session s(host, port, key);
    std::vector<double> lat;
    auto found = s.Call("POST", kPrefix + "/machines/search",
                        R"({"latitude":37.7749,"longitude":-122.4194,"radius":50000,"limit":50})", 200, lat);
    if (found) {
      if (const json::Value* list = found->Find("machines")) {
        for (const auto& m : list->items) {
          if (Text(m, "status") == "ONLINE") machines.push_back(Text(m, "machine_id"));
        }
      }
    }
  }
  if (machines.empty()) {
    std::fprintf(stderr, "load: the search found no machine\n");
    return 1;
  }

  // The warm-up fills the sandbox's request log, which keeps its last kLogEntries requests
  // with their bodies and answers: what grows after it is the world, not the log (a round
  // makes at least five requests).
  constexpr int kLogEntries = 5000;
  const int warm_rounds = kLogEntries / (5 * clients) + 1;
  Shared warm;
  RunClients(clients, warm_rounds, 0, host, port, key, machines, warm);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // closed connections settle
  const ProcState before = Read(pid);

  Shared shared;
  auto start = Clock::now();
  RunClients(clients, rounds, warm_rounds, host, port, key, machines, shared);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ProcState after = Read(pid);

  // Every reservation reads back as its client left it, and none is still ongoing.
  {
    Session s(host, port, key);
    std::vector<double> lat;
    for (const auto& [id, state] : shared.final_state) {
      auto v = s.Call("GET", kPrefix + "/reservations/" + id, "", 200, lat);
      if (v && Text(*v, "status") != state) Fail(id + " reads back as " + Text(*v, "status") + ", not " + state);
    }
    auto ongoing = s.Call("GET", kPrefix + "/reservations?page_size=100", "", 200, lat);
    const json::Value* list = ongoing ? ongoing->Find("reservations") : nullptr;
    // The help examples' reservation is every platform's and always ongoing; nothing else may be.
    if (list == nullptr) Fail("no listing of the ongoing reservations after the run");
    for (const json::Value& r : list ? list->items : std::vector<json::Value>{}) {
      if (Text(r, "reservation_id") != "res-12345") {
        Fail(Text(r, "reservation_id") + " is still ongoing after the run");
      }
    }
  }
  if (shared.final_state.size() + static_cast<size_t>(failures) < shared.ids.size()) {
    Fail("reservations made but not finished: " + std::to_string(shared.ids.size() - shared.final_state.size()));
  }

  const size_t made = shared.ids.size();
  const long grew = after.rss_kib - before.rss_kib;
  std::printf("clients %d, rounds %d each: %zu reservations, %zu requests in %.2f s, %.0f requests/s\n",
              clients, rounds, made, shared.latencies_ms.size(), seconds,
              static_cast<double>(shared.latencies_ms.size()) / seconds);
  std::printf("latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n",
              Percentile(shared.latencies_ms, 0.50), Percentile(shared.latencies_ms, 0.90),
              Percentile(shared.latencies_ms, 0.99), Percentile(shared.latencies_ms, 1.0));
  std::printf("refused for want of a free cell: %d\n", shared.no_cell);
  std::printf("sandbox: open descriptors %d -> %d, resident %ld KiB -> %ld KiB (%+.0f bytes per reservation)\n",
              before.fds, after.fds, before.rss_kib, after.rss_kib,
              made ? static_cast<double>(grew) * 1024 / static_cast<double>(made) : 0.0);
  if (after.fds != before.fds) Fail("the sandbox's open descriptors changed");
  // The world keeps every reservation, so memory grows a little with each; more than 4 KiB a
  // reservation would be a leak per request.
  if (made > 0 && grew * 1024 > static_cast<long>(made) * 4096 + 1024 * 1024) {
    Fail("the sandbox's memory grew by " + std::to_string(grew) + " KiB");
  }
  if (failures > 0) {
    std::printf("FAILED: %d checks\n", failures.load());
    return 1;
  }
  std::printf("all checks passed\n");
  return 0;
}
