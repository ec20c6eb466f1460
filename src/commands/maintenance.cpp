#include "commands/operation.h"
#include "commands/root.h"

namespace quaylock::commands {
namespace {

struct RequestMaintenanceRequest final : client::Body {
  std::optional<std::string> ReservationID;
  std::string MachineID;
  std::optional<std::string> CellID;
  std::string Notes;
  bool BlockCellImmediately = false;  // left out when false
  std::optional<std::string> PlatformReferenceID;

  void WriteJSON(json::Writer& w) const override {
    w.BeginObject();
    writeOptional(w, "reservation_id", ReservationID);
    w.Key("machine_id").String(MachineID);
    writeOptional(w, "cell_id", CellID);
    w.Key("notes").String(Notes);
    if (BlockCellImmediately) w.Key("block_cell_immediately").Bool(true);
    writeOptional(w, "platform_reference_id", PlatformReferenceID);
    w.EndObject();
  }
};

}  // namespace

std::unique_ptr<cli::Command> newRequestMaintenanceCommand() {
  auto cmd = newOperationCommand("request-maintenance", "Report a cell or locker issue that requires maintenance",
                                 "Report a cell or locker issue that requires operations team attention.\n"
      "\n"
      "The request-maintenance command allows platforms to report issues discovered during\n"
      "delivery operations, such as malfunctioning doors, damaged cells, or other problems\n"
      "that require maintenance. This creates a maintenance ticket in the system and can\n"
      "optionally block the cell immediately to prevent further reservations.", "  # Report a locker issue\n"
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
      "    --trace");
  struct Vars {
    std::string machineID, notes, reservationID, cellID, platformReferenceID;
    bool blockCellImmediately = false;
    bool reservationIDSet = false, cellIDSet = false, platformReferenceIDSet = false;
  };
  auto v = std::make_shared<Vars>();
  cli::FlagSet& f = cmd->Flags();
  f.StringVar(&v->machineID, "machine-id", "", "Machine ID (required)");
  f.StringVar(&v->notes, "notes", "", "Detailed description of the issue (required, max 4096 characters)");
  (void)cmd->MarkFlagRequired("machine-id");
  (void)cmd->MarkFlagRequired("notes");
  f.StringVar(&v->reservationID, "reservation-id", "", "Reservation ID if issue is related to specific reservation");
  f.StringVar(&v->cellID, "cell-id", "", "Cell ID if issue is with a specific cell");
  f.BoolVar(&v->blockCellImmediately, "block-cell-immediately", false,
            "Block the cell immediately from accepting new reservations");
  f.StringVar(&v->platformReferenceID, "platform-reference-id", "",
              "Platform's tracking reference for this request (max 256 characters)");

  cmd->pre_run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    v->reservationIDSet = c.Flags().Changed("reservation-id");
    v->cellIDSet = c.Flags().Changed("cell-id");
    v->platformReferenceIDSet = c.Flags().Changed("platform-reference-id");
    return {};
  };
  cmd->run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    if (v->machineID.empty()) return base::Fail("machine-id is required");
    if (v->notes.empty()) return base::Fail("notes is required");
    auto client = QL_TRY(clientFor(c));
    RequestMaintenanceRequest request;
    request.ReservationID = givenValue(v->reservationIDSet, v->reservationID);
    request.MachineID = v->machineID;
    request.CellID = givenValue(v->cellIDSet, v->cellID);
    request.Notes = v->notes;
    request.BlockCellImmediately = v->blockCellImmediately;
    request.PlatformReferenceID = givenValue(v->platformReferenceIDSet, v->platformReferenceID);
    client::RawMessage response;
    QL_TRY_WRAP(client->POST(std::string(kAPIPrefix) + "/maintenances", request, &response),
                "request maintenance failed");
    return printResponse(c, response, "failed to format JSON response");
  };
  return cmd;
}

}  // namespace quaylock::commands
