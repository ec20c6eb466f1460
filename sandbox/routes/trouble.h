#pragma once

// Simulated trouble (--fail-rate, --latency), which the console changes while the sandbox runs.

#include <atomic>

namespace quaylock::sandbox {

// Simulated trouble, changeable while the sandbox runs.
struct Trouble {
  std::atomic<double> fail_rate{0};
  std::atomic<int> latency_ms{0};
};

}  // namespace quaylock::sandbox
