#pragma once

#include <chrono>
#include <string>

namespace quaylock::client {

// The compact text of a duration: "200ms", "1.6s", "1m42.4s", "1h0m0s", "0s", "1.5µs".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace quaylock::client
