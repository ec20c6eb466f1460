/*
 * Defines the `dropoff` and `pickup` commands purely as data: each function fills in one
 * description and passes it to newReservationActionCommand, which returns the finished command.
 * The two agree in method and flags and differ in their texts and in the path suffix, so behaviour
 * common to both belongs in that shared builder.
 */
#include "commands/reservation_action.h"
#include "commands/root.h"

namespace quaylock::commands {

// The designated initializers must follow the order in which the struct declares its fields, or
// the code does not compile. Adjacent string literals join into one text, so each line break in
// the help has to be written as "\n".
std::unique_ptr<cli::Command> newDropoffCommand() {
  return newReservationActionCommand({
      .use = "dropoff",
      .shortDesc = "Perform a package dropoff for a reservation",
      .longDesc = "Perform a package dropoff for an existing reservation.\n"
          "\n"
          "The dropoff command is used when a delivery person arrives at a locker machine\n"
          "to deposit a package. It will allocate a cell and return the cell information.",
      .example = "  # Perform a dropoff\n"
          "  quaylock dropoff --reservation-id \"res-12345\"\n"
          "\n"
          "  # With trace enabled to see HTTP details\n"
          "  quaylock dropoff --reservation-id \"res-12345\" --trace\n"
          "\n"
          "  # Export as curl command\n"
          "  quaylock dropoff --reservation-id \"res-12345\" --dump",
      .method = "POST",
      .pathSuffix = "/dropoffs",
      .refuseEmptyID = false,
      .callFailure = "dropoff request failed",
      .formatFailure = "failed to format JSON response",
      .emptyAnswerPrintsBraces = false,
  });
}

// Apart from the help texts, only `.pathSuffix` and `.callFailure` set this apart from the
// dropoff; a copy for another action has to change both.
std::unique_ptr<cli::Command> newPickupCommand() {
  return newReservationActionCommand({
      .use = "pickup",
      .shortDesc = "Perform a package pickup for a reservation",
      .longDesc = "Perform a package pickup for an existing reservation.\n"
          "\n"
          "The pickup command is used when a customer arrives at a locker machine\n"
          "to retrieve their package. It will open the assigned cell and return \n"
          "the cell information.",
      .example = "  # Perform a pickup\n"
          "  quaylock pickup --reservation-id \"res-12345\"\n"
          "\n"
          "  # With trace enabled to see HTTP details\n"
          "  quaylock pickup --reservation-id \"res-12345\" --trace\n"
          "\n"
          "  # Export as curl command\n"
          "  quaylock pickup --reservation-id \"res-12345\" --dump",
      .method = "POST",
      .pathSuffix = "/pickups",
      .refuseEmptyID = false,
      .callFailure = "pickup request failed",
      .formatFailure = "failed to format JSON response",
      .emptyAnswerPrintsBraces = false,
  });
}

}  // namespace quaylock::commands
