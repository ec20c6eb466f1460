// What a create costs the world alone, without HTTP or a store, as the world fills: the same
// in an empty world as after hundreds of thousands of reservations, since every index and the
// deadline queue is hashed or ordered, never scanned. Each iteration makes one reservation on
// the next online machine and cancels it again, except one in twenty, which stays PENDING
// with its drop-off deadline and its codes in the machine's index.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sandbox/world/world.h"

namespace {

using quaylock::sandbox::CreateReservationRequest;
using quaylock::sandbox::Machine;
using quaylock::sandbox::MachineStatus;
using quaylock::sandbox::World;
using quaylock::sandbox::WorldClock;

void BM_CreateAndCancel(benchmark::State& state) {
  int64_t now = 1893456000;
  WorldClock clock([&now] { return now; });
  World world(quaylock::sandbox::kDefaultSeed, 20000, clock);
  std::vector<std::string> online;
  for (const Machine& m : world.machines()) {
    if (m.status == MachineStatus::Online) online.push_back(m.id);
  }
  CreateReservationRequest req;
  req.packaging = {100, 50, 50, 100, false, false};
  int64_t made = 0;
  auto step = [&] {
    req.machine_id = online[static_cast<size_t>(made) % online.size()];
    req.platform_order_id = "o-" + std::to_string(made);
    auto out = world.CreateReservation("p1", req);
    if (out && made % 20 != 0) (void)world.Cancel("p1", out->reservation.id);
    if (++made % 1000 == 0) ++now;
  };
  // The world as large as the argument says before the timing starts.
  while (made < state.range(0)) step();
  for (auto _ : state) step();
  state.counters["reservations"] = static_cast<double>(made);
}
BENCHMARK(BM_CreateAndCancel)->Arg(0)->Arg(100000)->Arg(500000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
