#pragma once

#include <memory>
#include <string_view>

#include "cli/command.h"

namespace quaylock::commands {

// What differs between the five commands that act on one reservation by its identifier.
struct ReservationAction {
  std::string_view use, shortDesc, longDesc, example;
  std::string_view method;        // "GET" or "POST" (without body)
  std::string_view pathSuffix;    // after ".../reservations/<id>", e.g. "/dropoffs"
  bool refuseEmptyID;             // "reservation-id is required" for an empty identifier
  std::string_view callFailure;   // e.g. "dropoff request failed"
  std::string_view formatFailure; // e.g. "failed to format JSON response"
  bool emptyAnswerPrintsBraces;   // an empty 2xx answer prints "{}"
};

// A command with one required --reservation-id flag that performs `action`.
std::unique_ptr<cli::Command> newReservationActionCommand(const ReservationAction& action);

}  // namespace quaylock::commands
