#pragma once

// The autopilot (--autopilot): the people who come to the machines by themselves. A courier
// comes around each reservation's ETA and types its drop-off code; some time after the
// drop-off the customer comes and types the pick-up code; a share of either never comes, so
// those reservations expire, or wait for the platform. Every decision is drawn from the
// world's seed and the reservation's id alone, so nothing is stored for it: a restart on a
// data file, or the same seed under a frozen clock, follows the same plan.

#include <cstdint>
#include <optional>

#include "sandbox/world/records.h"

namespace quaylock::sandbox {

struct AutopilotSettings {
  bool enabled = false;
  double courier_absent = kDefaultCourierAbsent;    // share of couriers who never come
  double customer_absent = kDefaultCustomerAbsent;  // share of customers who never come
};

// When the autopilot's next visitor comes to `r`: its courier while it is PENDING, its
// customer while it is DROPPED_OFF; nullopt when no one comes (absent, the autopilot off, the
// help's example, or a state nobody visits).
std::optional<int64_t> NextVisit(const AutopilotSettings& s, uint64_t seed, const Reservation& r);

}  // namespace quaylock::sandbox
