/*
 * Builds the command that reports a machine or cell problem to the API. Its flags write directly
 * into a shared request body, so once the command line is parsed the request is complete. The run
 * handler then rejects an empty machine identifier or empty notes, obtains a client, posts the
 * body and prints the answer re-indented.
 */
#include "commands/operation.h"
#include "commands/root.h"

namespace quaylock::commands {
namespace {

// Mixes required and optional members: machine_id and notes are always written, while the
// reservation, cell and platform reference appear only when given. A report with just a machine
// "m-1" and notes "stuck" is sent as {"machine_id":"m-1","notes":"stuck"}.
struct RequestMaintenanceRequest final : client::Body {
  std::optional<std::string> ReservationID;
  std::string MachineID;
  std::optional<std::string> CellID;
  std::string Notes;
  bool BlockCellImmediately = false;  // left out when false
  std::optional<std::string> PlatformReferenceID;

  void WriteJSON(json::Writer& w) const override {
    w.BeginObject();
    WriteOptional(w, "reservation_id", ReservationID);
    w.Key("machine_id").String(MachineID);
    WriteOptional(w, "cell_id", CellID);
    w.Key("notes").String(Notes);
    // A plain bool, not an optional, so leaving the flag out and giving it as false produce the
    // same body. The search filters in machine.cpp differ: there an explicit false is sent.
    if (BlockCellImmediately) w.Key("block_cell_immediately").Bool(true);
    WriteOptional(w, "platform_reference_id", PlatformReferenceID);
    w.EndObject();
  }
};

}  // namespace

std::unique_ptr<cli::Command> newRequestMaintenanceCommand() {
  auto cmd = cli::NewCommand({
      .use = "request-maintenance",
      .short_desc = "Report a cell or locker issue that requires maintenance",
      .long_desc = "Report a cell or locker issue that requires operations team attention.\n"
      "\n"
      "The request-maintenance command allows platforms to report issues discovered during\n"
      "delivery operations, such as malfunctioning doors, damaged cells, or other problems\n"
      "that require maintenance. This creates a maintenance ticket in the system and can\n"
      "optionally block the cell immediately to prevent further reservations.",
      .example = "  # Report a locker issue\n"
      "  quaylock request-maintenance \\\n"
      "    --machine-id \"m-12345\" \\\n"
      "    --notes \"Door won't close properly, making loud noise\"\n"
      "\n"
      "  # Report a cell issue with immediate blocking\n"
      "  quaylock request-maintenance \\\n"
      "    --machine-id \"m-12345\" \\\n"
      "    --cell-id \"cell-abc-123\" \\\n"
      "    --notes \"Cell door is jammed and won't open\" \\\n"
      "    --block-cell-immediately\n"
      "\n"
      "  # Report issue related to a specific reservation\n"
      "  quaylock request-maintenance \\\n"
      "    --reservation-id \"res-12345\" \\\n"
      "    --machine-id \"m-12345\" \\\n"
      "    --cell-id \"cell-abc-123\" \\\n"
      "    --notes \"Package damaged due to water leak in cell\" \\\n"
      "    --platform-reference-id \"TICKET-67890\"\n"
      "\n"
      "  # With trace enabled\n"
      "  quaylock request-maintenance \\\n"
      "    --machine-id \"m-12345\" \\\n"
      "    --notes \"Touchscreen not responding\" \\\n"
      "    --trace",
  });
  // Shared with the handler, since the flags hold raw pointers to its members and parsing happens
  // after this function has returned.
  auto request = std::make_shared<RequestMaintenanceRequest>();
  cli::FlagSet& f = cmd->Flags();
  f.StringVar(&request->MachineID, "machine-id", "", "Machine ID (required)");
  // The 4096 characters are stated for the user only; the handler checks for empty notes, not for
  // their length. The same goes for the 256 characters of the platform reference.
  f.StringVar(&request->Notes, "notes", "", "Detailed description of the issue (required, max 4096 characters)");
  cmd->MarkFlagRequired("machine-id");
  cmd->MarkFlagRequired("notes");
  // Binding to an optional keeps "not given" apart from an empty string: without the flag,
  // reservation_id is missing from the body.
  f.StringVar(&request->ReservationID, "reservation-id", "Reservation ID if issue is related to specific reservation");
  f.StringVar(&request->CellID, "cell-id", "Cell ID if issue is with a specific cell");
  f.BoolVar(&request->BlockCellImmediately, "block-cell-immediately", false,
            "Block the cell immediately from accepting new reservations");
  f.StringVar(&request->PlatformReferenceID, "platform-reference-id",
              "Platform's tracking reference for this request (max 256 characters)");

  cmd->run = [request](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    RunContext& ctx = ContextOf(c);
    // Both texts default to empty, so these checks stop a missing value as well as one given as
    // "". They come before the client is created, so such a run sends no request.
    if (request->MachineID.empty()) return base::Fail("machine-id is required");
    if (request->Notes.empty()) return base::Fail("notes is required");
    auto client = QL_TRY(ClientFor(ctx));
    client::RawMessage response;
    QL_TRY_WRAP(client->POST(std::string(kAPIPrefix) + "/maintenances", *request, &response),
                "request maintenance failed");
    return PrintResponse(ctx, response, "failed to format JSON response");
  };
  return cmd;
}

}  // namespace quaylock::commands
