#include "commands/operation.h"
#include "commands/reservation_action.h"
#include "commands/root.h"

namespace quaylock::commands {
namespace {

// The package description; all six members are always written.
struct PackagingInfo {
  double Width = 0;
  double Height = 0;
  double Depth = 0;
  double Weight = 0;
  bool CoolingRequired = false;
  bool HeatingRequired = false;
};

struct CreateReservationRequest final : client::Body {
  std::string MachineID;
  std::string PlatformOrderID;
  PackagingInfo Packaging;
  std::optional<std::string> Notes;
  std::optional<int64_t> ETAMinutes;
  std::optional<std::string> WebhookURL;
  std::optional<int64_t> GracePeriodDropoff;
  std::optional<int64_t> GracePeriodPickup;

  void WriteJSON(json::Writer& w) const override {
    w.BeginObject()
        .Key("machine_id").String(MachineID)
        .Key("platform_order_id").String(PlatformOrderID)
        .Key("packaging").BeginObject()
        .Key("width").Float(Packaging.Width)
        .Key("height").Float(Packaging.Height)
        .Key("depth").Float(Packaging.Depth)
        .Key("weight").Float(Packaging.Weight)
        .Key("cooling_required").Bool(Packaging.CoolingRequired)
        .Key("heating_required").Bool(Packaging.HeatingRequired)
        .EndObject();
    writeOptional(w, "notes", Notes);
    writeOptional(w, "eta_minutes", ETAMinutes);
    writeOptional(w, "webhook_url", WebhookURL);
    writeOptional(w, "grace_period_dropoff", GracePeriodDropoff);
    writeOptional(w, "grace_period_pickup", GracePeriodPickup);
    w.EndObject();
  }
};

base::Result<PackagingInfo> parsePackaging(std::string_view text) {
  PackagingInfo p;
  json::Fields fields("PackagingInfo");
  fields.Float64("width", &p.Width)
      .Float64("height", &p.Height)
      .Float64("depth", &p.Depth)
      .Float64("weight", &p.Weight)
      .Bool("cooling_required", &p.CoolingRequired)
      .Bool("heating_required", &p.HeatingRequired);
  if (auto r = json::Decode(text, fields); !r) return base::FailWrap("failed to parse packaging JSON", std::move(r).error());
  return p;
}

}  // namespace

std::unique_ptr<cli::Command> newCreateReservationCommand() {
  auto cmd = newOperationCommand("create-reservation", "Create a new locker reservation", "Create a new reservation for a locker in a delivery machine.\n"
      "\n"
      "The create-reservation command reserves a locker in a specified machine for package delivery.\n"
      "You must provide the machine ID, platform order ID, and packaging information.", "  # Create a basic reservation\n"
      "  quaylock create-reservation \\\n"
      "    --machine-id \"m-12345\" \\\n"
      "    --platform-order-id \"order-67890\" \\\n"
      "    --packaging '{\"width\":300,\"height\":300,\"depth\":300,\"weight\":2000,\"cooling_required\":false,\"heating_required\":false}'\n"
      "\n"
      "  # Create reservation with optional parameters\n"
      "  quaylock create-reservation \\\n"
      "    --machine-id \"m-12345\" \\\n"
      "    --platform-order-id \"order-67890\" \\\n"
      "    --packaging '{\"width\":300,\"height\":300,\"depth\":300,\"weight\":2000,\"cooling_required\":false,\"heating_required\":false}' \\\n"
      "    --notes \"Fragile items\" \\\n"
      "    --eta-minutes 30 \\\n"
      "    --webhook-url \"https://platform.example.com/webhooks/reservations\" \\\n"
      "    --grace-period-dropoff 120 \\\n"
      "    --grace-period-pickup 60\n"
      "\n"
      "  # With trace enabled\n"
      "  quaylock create-reservation \\\n"
      "    --machine-id \"m-12345\" \\\n"
      "    --platform-order-id \"order-67890\" \\\n"
      "    --packaging '{\"width\":300,\"height\":300,\"depth\":300,\"weight\":2000,\"cooling_required\":false,\"heating_required\":false}' \\\n"
      "    --trace");
  struct Vars {
    std::string machineID, platformOrderID, packagingJSON, notes, webhookURL;
    int64_t etaMinutes = 0, gracePeriodDropoff = 0, gracePeriodPickup = 0;
    bool notesSet = false, etaMinutesSet = false, webhookURLSet = false;
    bool gracePeriodDropoffSet = false, gracePeriodPickupSet = false;
  };
  auto v = std::make_shared<Vars>();
  cli::FlagSet& f = cmd->Flags();
  f.StringVar(&v->machineID, "machine-id", "", "Machine ID (required)");
  f.StringVar(&v->platformOrderID, "platform-order-id", "", "Platform order ID (required)");
  f.StringVar(&v->packagingJSON, "packaging", "", "Packaging information as JSON string (required)");
  f.StringVar(&v->notes, "notes", "", "Additional notes for the reservation");
  f.IntVar(&v->etaMinutes, "eta-minutes", 0, "Estimated time of arrival in minutes");
  f.StringVar(&v->webhookURL, "webhook-url", "", "Webhook URL for status updates");
  f.IntVar(&v->gracePeriodDropoff, "grace-period-dropoff", 0, "Grace period for dropoff in minutes");
  f.IntVar(&v->gracePeriodPickup, "grace-period-pickup", 0, "Grace period for pickup in minutes");
  (void)cmd->MarkFlagRequired("machine-id");
  (void)cmd->MarkFlagRequired("platform-order-id");
  (void)cmd->MarkFlagRequired("packaging");

  cmd->pre_run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    v->notesSet = c.Flags().Changed("notes");
    v->etaMinutesSet = c.Flags().Changed("eta-minutes");
    v->webhookURLSet = c.Flags().Changed("webhook-url");
    v->gracePeriodDropoffSet = c.Flags().Changed("grace-period-dropoff");
    v->gracePeriodPickupSet = c.Flags().Changed("grace-period-pickup");
    return {};
  };
  cmd->run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    PackagingInfo packaging = QL_TRY(parsePackaging(v->packagingJSON));
    auto client = QL_TRY(clientFor(c));
    CreateReservationRequest request;
    request.MachineID = v->machineID;
    request.PlatformOrderID = v->platformOrderID;
    request.Packaging = packaging;
    request.Notes = givenValue(v->notesSet, v->notes);
    request.ETAMinutes = givenValue(v->etaMinutesSet, v->etaMinutes);
    request.WebhookURL = givenValue(v->webhookURLSet, v->webhookURL);
    request.GracePeriodDropoff = givenValue(v->gracePeriodDropoffSet, v->gracePeriodDropoff);
    request.GracePeriodPickup = givenValue(v->gracePeriodPickupSet, v->gracePeriodPickup);
    client::RawMessage response;
    QL_TRY_WRAP(client->POST(std::string(kAPIPrefix) + "/reservations", request, &response),
                "create reservation request failed");
    return printResponse(c, response, "failed to format JSON response");
  };
  return cmd;
}

std::unique_ptr<cli::Command> newCancelReservationCommand() {
  return newReservationActionCommand({
      .use = "cancel-reservation",
      .shortDesc = "Cancel an existing reservation",
      .longDesc = "Cancel an existing locker reservation.\n"
      "\n"
      "The cancel-reservation command cancels a reservation that has not yet been used.\n"
      "Once a package has been delivered or picked up, the reservation cannot be cancelled.",
      .example = "  # Cancel a reservation\n"
      "  quaylock cancel-reservation --reservation-id \"res-12345\"\n"
      "\n"
      "  # With trace enabled\n"
      "  quaylock cancel-reservation --reservation-id \"res-12345\" --trace\n"
      "\n"
      "  # Export as curl command\n"
      "  quaylock cancel-reservation --reservation-id \"res-12345\" --dump",
      .method = "POST",
      .pathSuffix = "/deletes",
      .refuseEmptyID = true,
      .callFailure = "cancel reservation request failed",
      .formatFailure = "failed to format JSON response",
      .emptyAnswerPrintsBraces = true,
  });
}

std::unique_ptr<cli::Command> newAbandonPickupCommand() {
  return newReservationActionCommand({
      .use = "abandon-pickup",
      .shortDesc = "Mark a pickup as abandoned",
      .longDesc = "Mark a package pickup as abandoned.\n"
      "\n"
      "The abandon-pickup command is used when a package has been delivered to a locker\n"
      "but was not picked up within the allowed time frame. This releases the locker\n"
      "and marks the reservation as abandoned.",
      .example = "  # Abandon a pickup\n"
      "  quaylock abandon-pickup --reservation-id \"res-12345\"\n"
      "\n"
      "  # With trace enabled\n"
      "  quaylock abandon-pickup --reservation-id \"res-12345\" --trace\n"
      "\n"
      "  # Export as curl command\n"
      "  quaylock abandon-pickup --reservation-id \"res-12345\" --dump",
      .method = "POST",
      .pathSuffix = "/abandons",
      .refuseEmptyID = true,
      .callFailure = "abandon pickup request failed",
      .formatFailure = "failed to format JSON response",
      .emptyAnswerPrintsBraces = true,
  });
}

std::unique_ptr<cli::Command> newListOngoingReservationsCommand() {
  auto cmd = newOperationCommand("list-ongoing-reservations", "List ongoing reservations", "List all ongoing (not finished) reservations for the authenticated platform.\n"
      "\n"
      "Ongoing reservations include:\n"
      "- PENDING: Cell reserved, waiting for drop-off\n"
      "- DROPPED_OFF: Package dropped off, waiting for pickup\n"
      "- PICKED_UP: Within grace period (consumer can still re-open door)\n"
      "\n"
      "Supports pagination via page_size and page_token parameters.\n"
      "Use created_after to filter reservations created after a specific timestamp.", "  # List all ongoing reservations\n"
      "  quaylock list-ongoing-reservations\n"
      "\n"
      "  # List with custom page size\n"
      "  quaylock list-ongoing-reservations --page-size 50\n"
      "\n"
      "  # Get next page using token from previous response\n"
      "  quaylock list-ongoing-reservations --page-token \"token_from_previous_response\"\n"
      "\n"
      "  # Filter by creation time (Unix timestamp in epoch seconds)\n"
      "  quaylock list-ongoing-reservations --created-after 1699999999\n"
      "\n"
      "  # Combine filters\n"
      "  quaylock list-ongoing-reservations --page-size 100 --created-after 1699999999\n"
      "\n"
      "  # With trace enabled\n"
      "  quaylock list-ongoing-reservations --trace");
  struct Vars {
    int64_t pageSize = 0, createdAfter = 0;
    std::string pageToken;
    bool pageSizeSet = false, pageTokenSet = false, createdAfterSet = false;
  };
  auto v = std::make_shared<Vars>();
  cli::FlagSet& f = cmd->Flags();
  f.IntVar(&v->pageSize, "page-size", 0, "Maximum number of reservations per page (default: 100, max: 1000)");
  f.StringVar(&v->pageToken, "page-token", "", "Page token from previous response for pagination");
  f.Int64Var(&v->createdAfter, "created-after", 0, "Filter reservations created after this Unix timestamp (epoch seconds)");

  cmd->pre_run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    v->pageSizeSet = c.Flags().Changed("page-size");
    v->pageTokenSet = c.Flags().Changed("page-token");
    v->createdAfterSet = c.Flags().Changed("created-after");
    return {};
  };
  cmd->run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    auto client = QL_TRY(clientFor(c));
    std::map<std::string, std::string> queryParams;
    if (v->pageSizeSet) queryParams["page_size"] = std::to_string(v->pageSize);
    if (v->pageTokenSet) queryParams["page_token"] = v->pageToken;
    if (v->createdAfterSet) queryParams["created_after"] = std::to_string(v->createdAfter);
    client::RawMessage response;
    QL_TRY_WRAP(client->GETWithQuery(std::string(kAPIPrefix) + "/reservations", queryParams, &response),
                "list ongoing reservations request failed");
    return printResponse(c, response, "failed to format JSON response");
  };
  return cmd;
}

}  // namespace quaylock::commands
