#pragma once

// Simulated trouble on the API's routes: the fault rules a test sets and clears through
// /_sandbox/faults, and beneath them the standing trouble of --fail-rate and --latency, which
// the console changes. The operator endpoints and the console are never faulted, so a test
// cannot lock itself out.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "sandbox/routes/route.h"
#include "sandbox/world/prng.h"

namespace quaylock::sandbox {

// --fail-rate and --latency: every API request that no rule takes meets them.
struct Trouble {
  std::atomic<double> fail_rate{0};
  std::atomic<int> latency_ms{0};
};

// The id the request log gives a 503 of --fail-rate, in place of a rule's.
inline constexpr std::string_view kFailRateFault = "fail-rate";

struct FaultRule {
  std::string id;           // "f-1", "f-2", ... in the order rules were made
  std::string method = "*";  // or one method, exactly
  std::string path = "/**";  // see MatchFaultPath
  int status = 0;           // 429, 500, 502, 503 or 504; 0: none (a cut, or a delay only)
  Cut cut = Cut::None;      // the connection closed (Drop) or reset (Reset) with no answer
  int retry_after_s = 0;    // the 429's Retry-After
  int delay_ms = 0;         // before the answer, or before the request goes on
  std::optional<int64_t> count;  // requests it still takes; gone at 0
  std::optional<double> rate;    // share of its matches it takes; neither: every one
};

// What a request meets: a rule's (or --fail-rate's) answer, or a delay only.
struct Fault {
  std::string rule;  // the rule's id, kFailRateFault, or empty for --latency alone
  int status = 0;
  Cut cut = Cut::None;
  int retry_after_s = 0;
  int delay_ms = 0;

  bool Answers() const { return status != 0 || cut != Cut::None; }
  // The reply that stands for the request's own; only when Answers().
  Reply ToReply() const;
};

// Whether `path` (as received, without its query) fits `pattern`: segments compared as
// written, "*" standing for any one segment, and a last segment "**" for any rest, none
// included ("/api/**" fits "/api" and everything below it).
bool MatchFaultPath(std::string_view pattern, std::string_view path);

// A rule from a POST /_sandbox/faults body; every fault of it is a 400.
Result<FaultRule> ParseFaultRule(std::string_view body);
void WriteFaultRule(json::Writer& w, const FaultRule& r);

class Faults {
 public:
  // `seed` makes the rates' draws repeatable: drawn in arrival order, one client's run of
  // requests meets the same faults each time.
  explicit Faults(uint64_t seed);

  // Gives `r` its id and puts it after the others.
  FaultRule Add(FaultRule r);
  std::vector<FaultRule> List() const;
  void Clear();
  // False when no rule has that id.
  bool Remove(std::string_view id);

  // What an API request meets: the first rule that takes it, else the standing trouble;
  // nothing when none applies. Counts and draws are used up here.
  std::optional<Fault> Take(std::string_view method, std::string_view path);

  Trouble& trouble() { return trouble_; }

 private:
  mutable std::mutex mu_;  // guards everything below but trouble_
  std::vector<FaultRule> rules_;
  uint64_t next_id_ = 1;
  SplitMix64 rng_;
  Trouble trouble_;
};

}  // namespace quaylock::sandbox
