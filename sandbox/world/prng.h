#pragma once

#include <cstdint>

namespace quaylock::sandbox {

// splitmix64: tiny, fast and good enough to make a world that is the same on every machine
// for the same seed. Not for anything secret.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}

  // The next 64 pseudo-random bits.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // The position in the sequence; SplitMix64(state()) continues from here.
  uint64_t state() const { return state_; }

  // A uniform double in [0, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

  // A uniform integer in [0, n); n > 0. The modulo bias is far below anything we care about.
  uint64_t Below(uint64_t n) { return Next() % n; }

  // A uniform integer in [lo, hi].
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Below(static_cast<uint64_t>(hi - lo) + 1));
  }

  // True with probability p.
  bool Chance(double p) { return Uniform() < p; }

 private:
  uint64_t state_;
};

}  // namespace quaylock::sandbox
