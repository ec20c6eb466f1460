#include "sandbox/world/autopilot.h"

#include <string_view>

#include "sandbox/world/prng.h"

namespace quaylock::sandbox {
namespace {

// How long after the drop-off a customer comes: a quarter of an hour to four hours.
constexpr int64_t kCustomerSoonest = 15 * 60;
constexpr int64_t kCustomerLatest = 4 * 3600;

uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

}  // namespace

std::optional<int64_t> NextVisit(const AutopilotSettings& s, uint64_t seed, const Reservation& r) {
  if (!s.enabled || r.example) return std::nullopt;
  SplitMix64 draw(seed ^ Fnv1a(r.id));
  // The same draws in the same order whatever the state and the rates, so a rate set
  // differently at a restart changes who comes, never when.
  const double courier = draw.Uniform();
  const double courier_at = draw.Uniform();
  const double customer = draw.Uniform();
  const double customer_after = draw.Uniform();
  switch (r.status) {
    case ReservationStatus::Pending: {
      if (courier < s.courier_absent) return std::nullopt;
      // Within a quarter of the ETA either side of it.
      const int64_t eta = 60 * r.eta_minutes.value_or(kDefaultEtaMinutes);
      return r.created_at + eta - eta / 4 +
             static_cast<int64_t>(courier_at * static_cast<double>(eta / 2));
    }
    case ReservationStatus::DroppedOff:
      if (customer < s.customer_absent) return std::nullopt;
      return r.dropped_off_at.value_or(r.updated_at) + kCustomerSoonest +
             static_cast<int64_t>(customer_after * static_cast<double>(kCustomerLatest - kCustomerSoonest));
    default: return std::nullopt;
  }
}

}  // namespace quaylock::sandbox
