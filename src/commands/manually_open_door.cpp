/*
 * Builds the command that opens a reservation's door through the API, with an optional reason.
 * Flag values live in a small shared struct that both hooks capture. The pre-run hook notes
 * whether --reason was given; the run hook relies on that note when it fills the request body,
 * then posts it to the reservation's open-door path and prints the answer.
 */
#include "commands/operation.h"
#include "commands/root.h"

namespace quaylock::commands {
namespace {

struct ManuallyOpenDoorRequest final : client::Body {
  std::optional<std::string> Reason;

  // The object is opened and closed whatever Reason holds, so a request without a reason still
  // carries a JSON object as its body.
  void WriteJSON(json::Writer& w) const override {
    w.BeginObject();
    writeOptional(w, "reason", Reason);
    w.EndObject();
  }
};

}  // namespace

std::unique_ptr<cli::Command> newManuallyOpenDoorCommand() {
  auto cmd = newOperationCommand("manually-open-door", "Manually open the locker door for a reservation",
                                 "Manually open the locker door associated with a reservation without changing reservation state.\n"
      "\n"
      "The manually-open-door command is intended for customer support and troubleshooting scenarios\n"
      "where a door needs to be opened manually. This action does not affect the reservation state\n"
      "and can be used during various phases of the reservation lifecycle:\n"
      "\n"
      "- After cell allocation (before drop-off)\n"
      "- During drop-off grace period\n"
      "- During pickup grace period\n"
      "- Even after pickup grace period (until cell is reallocated)\n"
      "\n"
      "This is useful for situations such as:\n"
      "- Customer reports they couldn't open the door with their access code\n"
      "- Delivery person needs assistance accessing the locker\n"
      "- Emergency access required by operations team", "  # Manually open door for a reservation\n"
      "  quaylock manually-open-door --reservation-id \"res-12345\"\n"
      "\n"
      "  # With a reason for audit purposes\n"
      "  quaylock manually-open-door \\\n"
      "    --reservation-id \"res-12345\" \\\n"
      "    --reason \"Customer reported access code not working\"\n"
      "\n"
      "  # With trace enabled\n"
      "  quaylock manually-open-door \\\n"
      "    --reservation-id \"res-12345\" \\\n"
      "    --reason \"Emergency access requested by customer support\" \\\n"
      "    --trace\n"
      "\n"
      "  # Export as curl command\n"
      "  quaylock manually-open-door \\\n"
      "    --reservation-id \"res-12345\" \\\n"
      "    --dump");
  // Holds the parsed values plus reasonSet, which is needed because reason is a plain string: its
  // default "" looks the same as --reason "".
  struct Vars {
    std::string reservationID, reason;
    bool reasonSet = false;
  };
  auto v = std::make_shared<Vars>();
  cmd->Flags().StringVar(&v->reservationID, "reservation-id", "", "Reservation ID (required)");
  (void)cmd->MarkFlagRequired("reservation-id");
  cmd->Flags().StringVar(&v->reason, "reason", "", "Reason for manual door open (for audit purposes)");

  // Has to run before the run hook. Otherwise reasonSet would still be false there, and a reason
  // from the command line would be passed on as not given.
  cmd->pre_run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    v->reasonSet = c.Flags().Changed("reason");
    return {};
  };
  cmd->run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    // Checked before the client is created, because the identifier forms the middle of the path;
    // an empty one would give "/reservations//open-door".
    if (v->reservationID.empty()) return base::Fail("reservation-id is required");
    auto client = QL_TRY(clientFor(c));
    ManuallyOpenDoorRequest request;
    request.Reason = givenValue(v->reasonSet, v->reason);
    client::RawMessage response;
    // Only the identifier is escaped. The slashes around it belong to the path and must stay as
    // they are.
    QL_TRY_WRAP(client->POST(std::string(kAPIPrefix) + "/reservations/" + pathSegment(v->reservationID) +
                                 "/open-door",
                             request, &response),
                "manually open door request failed");
    return printResponse(c, response, "failed to format JSON response");
  };
  return cmd;
}

}  // namespace quaylock::commands
