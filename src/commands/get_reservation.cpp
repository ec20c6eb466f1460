/*
 * Builds the get-reservation command by passing its help texts and request settings to the shared
 * builder for reservation actions; it defines no flag or handler of its own.
 */
#include "commands/reservation_action.h"
#include "commands/root.h"

namespace quaylock::commands {

// The settings choose GET with nothing after the identifier in the path, refuse an empty
// identifier and leave the braces for an empty answer switched off. The two failure texts keep a
// failed call apart from an answer that cannot be formatted.
std::unique_ptr<cli::Command> newGetReservationCommand() {
  return newReservationActionCommand({
      .use = "get-reservation",
      .shortDesc = "Get details of a specific reservation",
      .longDesc = "Retrieve detailed information about a specific reservation.\n"
          "\t\t\n"
          "The get-reservation command retrieves comprehensive information about a reservation,\n"
          "including its current status, machine details, access codes, cell information (if available),\n"
          "and relevant timestamps tracking the reservation lifecycle.",
      .example = "  # Get reservation details\n"
          "  quaylock get-reservation --reservation-id \"res-12345\"\n"
          "  \n"
          "  # With trace enabled\n"
          "  quaylock get-reservation --reservation-id \"res-12345\" --trace\n"
          "  \n"
          "  # Export as curl command\n"
          "  quaylock get-reservation --reservation-id \"res-12345\" --dump",
      .method = "GET",
      .pathSuffix = "",
      .refuseEmptyID = true,
      .callFailure = "get reservation request failed",
      .formatFailure = "failed to format response",
      .emptyAnswerPrintsBraces = false,
  });
}

}  // namespace quaylock::commands
