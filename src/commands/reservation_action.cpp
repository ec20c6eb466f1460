/*
 * Builds a runnable command from a ReservationAction record: the record supplies the help texts,
 * HTTP method, path suffix and failure messages, and the run closure turns them into one API
 * request and prints the answer.
 */
#include "commands/reservation_action.h"

#include "commands/operation.h"

namespace quaylock::commands {

std::unique_ptr<cli::Command> newReservationActionCommand(const ReservationAction& action) {
  auto cmd = newOperationCommand(action.use, action.shortDesc, action.longDesc, action.example);
  // Shared by the flag binding and the run closure, so the string outlives this function.
  auto reservationID = std::make_shared<std::string>();
  cmd->Flags().StringVar(reservationID.get(), "reservation-id", "", "Reservation ID (required)");
  (void)cmd->MarkFlagRequired("reservation-id");
  // The copied action still holds string_views, so the text behind them must outlive the command,
  // as string literals do.
  cmd->run = [action, reservationID](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    // Comes before the client is built, so an empty identifier is reported ahead of client errors.
    if (action.refuseEmptyID && reservationID->empty()) return base::Fail("reservation-id is required");
    auto client = QL_TRY(clientFor(c));
    std::string path = std::string(kAPIPrefix) + "/reservations/" + pathSegment(*reservationID) +
                       std::string(action.pathSuffix);
    client::RawMessage response;
    auto called = action.method == "GET" ? client->GET(path, &response)
                                         : client->POST(path, nullptr, &response);
    if (!called) return base::FailWrap(action.callFailure, std::move(called).error());
    if (action.emptyAnswerPrintsBraces && response.empty()) return c.Out().Write("{}\n");
    return printResponse(c, response, action.formatFailure);
  };
  return cmd;
}

}  // namespace quaylock::commands
