// The commands on reservations: creating and listing them, and the actions on one
// reservation by its identifier.

#include "commands/operation.h"
#include "commands/root.h"

namespace quaylock::commands {
namespace {

// The package description; all six members are always written.
struct PackagingInfo {
  // The numbers are passed on exactly as the user's JSON gives them; no unit is converted and no
  // range is checked here.
  double Width = 0;
  double Height = 0;
  double Depth = 0;
  double Weight = 0;
  bool CoolingRequired = false;
  bool HeatingRequired = false;
};

// Body of a new reservation. Most members are filled by the flags, which point straight into this
// object; Packaging is the exception and is set by the run handler, because it arrives as JSON
// text that must be parsed first.
struct CreateReservationRequest final : client::Body {
  std::string MachineID;
  std::string PlatformOrderID;
  PackagingInfo Packaging;
  // From here on the members are optional: an empty one is left out of the body, so the API sees
  // no value rather than an empty string or a zero.
  std::optional<std::string> Notes;
  std::optional<int64_t> ETAMinutes;
  std::optional<std::string> WebhookURL;
  std::optional<int64_t> GracePeriodDropoff;
  std::optional<int64_t> GracePeriodPickup;

  // Writes the two identifiers, then packaging as a nested object, then the optional members that
  // are present. With only --eta-minutes 30 added to the required flags, the body ends with
  // "eta_minutes":30 after the packaging object.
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
    // These have to follow the EndObject above, which closes packaging; written earlier, they
    // would become members of packaging instead of the reservation.
    WriteOptional(w, "notes", Notes);
    WriteOptional(w, "eta_minutes", ETAMinutes);
    WriteOptional(w, "webhook_url", WebhookURL);
    WriteOptional(w, "grace_period_dropoff", GracePeriodDropoff);
    WriteOptional(w, "grace_period_pickup", GracePeriodPickup);
    w.EndObject();
  }
};

// Turns the text of --packaging into numbers and flags. The result is returned only if decoding
// succeeds, so a caller never gets a half-filled value; a decoding error comes back under "failed
// to parse packaging JSON".
base::Result<PackagingInfo> ParsePackaging(std::string_view text) {
  // Starts out as zeros and false, so a member that decoding does not assign is sent with that
  // value, not left out.
  PackagingInfo p;
  // Each entry ties a JSON member name to the address of a field in p, which is why p must exist
  // before the table and stay in place until Decode has finished.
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

struct ManuallyOpenDoorRequest final : client::Body {
  std::optional<std::string> Reason;

  // Without a reason the body is the empty object {}, not an empty body. With --reason "jammed" it
  // is {"reason":"jammed"}.
  void WriteJSON(json::Writer& w) const override {
    w.BeginObject();
    WriteOptional(w, "reason", Reason);
    w.EndObject();
  }
};

// What differs between the five commands that act on one reservation by its identifier.
struct ReservationAction {
  // The string_view members below own nothing, and the action is copied into a handler that runs
  // later. Whatever they point to must live that long; the five factories pass string literals,
  // which last for the whole program.
  cli::CommandTexts texts;
  std::string_view method;        // "GET" or "POST" (without body)
  std::string_view path_suffix;    // after ".../reservations/<id>", e.g. "/dropoffs"
  bool refuse_empty_id;             // "reservation-id is required" for an empty identifier
  std::string_view call_failure;   // e.g. "dropoff request failed"
  std::string_view format_failure; // e.g. "failed to format JSON response"
  bool empty_answer_prints_braces;   // an empty 2xx answer prints "{}"
};

// A command with one required --reservation-id flag that performs `action`.
std::unique_ptr<cli::Command> NewReservationActionCommand(const ReservationAction& action) {
  // The command's texts come from the action, while the flag and the run sequence are the same for
  // the five commands. A behaviour that differs belongs in a ReservationAction member, not in a
  // test for a particular command.
  auto cmd = cli::NewCommand(action.texts);
  // Shared between the flag set, which writes through a raw pointer, and the handler, whose copy
  // keeps the string alive once this function has returned.
  auto reservationID = std::make_shared<std::string>();
  cmd->Flags().StringVar(reservationID.get(), "reservation-id", "", "Reservation ID (required)");
  cmd->MarkFlagRequired("reservation-id");
  // The action is captured by value on purpose: callers pass a temporary, so a captured reference
  // would dangle by the time the command runs.
  cmd->run = [action, reservationID](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    RunContext& ctx = ContextOf(c);
    // When refuse_empty_id is false, as for dropoff and pickup, an empty identifier is let through
    // and the path becomes "/api/delivery/external/v1/reservations//dropoffs".
    if (action.refuse_empty_id && reservationID->empty()) return base::Fail("reservation-id is required");
    auto client = QL_TRY(ClientFor(ctx));
    // The identifier is escaped but the suffix is not, since the suffix brings its own slash. For
    // "res 1" and "/pickups" the path ends in "/reservations/res%201/pickups"; an empty suffix
    // ends it at the identifier.
    std::string path = std::string(kAPIPrefix) + "/reservations/" + PathSegment(*reservationID) +
                       std::string(action.path_suffix);
    client::RawMessage response;
    // Every method text other than exactly "GET" is sent as POST. The null pointer means that
    // there is no request body; the other POST commands pass a body object in that place.
    auto called = action.method == "GET" ? client->GET(path, &response)
                                         : client->POST(path, nullptr, &response);
    // Written out instead of using QL_TRY_WRAP because the result is already held in a variable,
    // chosen between two calls, and the failure text comes from the action.
    if (!called) return base::FailWrap(action.call_failure, std::move(called).error());
    // Must come before PrintResponse, which treats an empty answer as an error. With the setting
    // on, a successful call without content prints "{}" and the run succeeds; with it off, the run
    // fails with the action's format_failure text.
    if (action.empty_answer_prints_braces && response.empty()) return ctx.Out().Write("{}\n");
    return PrintResponse(ctx, response, action.format_failure);
  };
  return cmd;
}

}  // namespace

// Does not use the shared action builder, because it addresses no existing reservation and sends a
// JSON body built from several flags.
std::unique_ptr<cli::Command> newCreateReservationCommand() {
  auto cmd = cli::NewCommand({
      .use = "create-reservation",
      .short_desc = "Create a new locker reservation",
      .long_desc = "Create a new reservation for a locker in a delivery machine.\n"
      "\n"
      "The create-reservation command reserves a locker in a specified machine for package delivery.\n"
      "You must provide the machine ID, platform order ID, and packaging information.",
      .example = "  # Create a basic reservation\n"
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
      "    --trace",
  });
  // Holds the parsed flags between the factory and the run. The flag set keeps raw pointers into
  // both objects, so the handler captures both shared_ptrs to keep them valid.
  auto request = std::make_shared<CreateReservationRequest>();
  auto packagingJSON = std::make_shared<std::string>();
  cli::FlagSet& f = cmd->Flags();
  f.StringVar(&request->MachineID, "machine-id", "", "Machine ID (required)");
  f.StringVar(&request->PlatformOrderID, "platform-order-id", "", "Platform order ID (required)");
  // Bound to a separate string, since the flag delivers JSON text while the request needs the
  // parsed members.
  f.StringVar(packagingJSON.get(), "packaging", "", "Packaging information as JSON string (required)");
  // The optional flags take no default argument; if one is not given, its member stays empty and
  // WriteJSON skips it.
  f.StringVar(&request->Notes, "notes", "Additional notes for the reservation");
  f.IntVar(&request->ETAMinutes, "eta-minutes", "Estimated time of arrival in minutes");
  f.StringVar(&request->WebhookURL, "webhook-url", "Webhook URL for status updates");
  f.IntVar(&request->GracePeriodDropoff, "grace-period-dropoff", "Grace period for dropoff in minutes");
  f.IntVar(&request->GracePeriodPickup, "grace-period-pickup", "Grace period for pickup in minutes");
  // The required marks cover the three flags bound to plain strings. The handler itself makes no
  // separate check that the two identifiers are non-empty.
  cmd->MarkFlagRequired("machine-id");
  cmd->MarkFlagRequired("platform-order-id");
  cmd->MarkFlagRequired("packaging");

  cmd->run = [request, packagingJSON](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    RunContext& ctx = ContextOf(c);
    // Parsing comes first, so malformed packaging text ends the run before a client is created or
    // anything is sent. It also has to precede the POST, which writes the body from
    // request->Packaging.
    request->Packaging = QL_TRY(ParsePackaging(*packagingJSON));
    auto client = QL_TRY(ClientFor(ctx));
    client::RawMessage response;
    // The body is passed by reference to the shared object, so it includes the packaging assigned
    // just above.
    QL_TRY_WRAP(client->POST(std::string(kAPIPrefix) + "/reservations", *request, &response),
                "create reservation request failed");
    return PrintResponse(ctx, response, "failed to format JSON response");
  };
  return cmd;
}

// Cancels with a POST to ".../reservations/<id>/deletes", not with an HTTP DELETE. An answer
// without content counts as success here and prints "{}", so the output is JSON in that case too.
std::unique_ptr<cli::Command> newCancelReservationCommand() {
  return NewReservationActionCommand({
      .texts = {
          .use = "cancel-reservation",
          .short_desc = "Cancel an existing reservation",
          .long_desc = "Cancel an existing locker reservation.\n"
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
      },
      .method = "POST",
      .path_suffix = "/deletes",
      .refuse_empty_id = true,
      .call_failure = "cancel reservation request failed",
      .format_failure = "failed to format JSON response",
      .empty_answer_prints_braces = true,
  });
}

// The one action sent as GET, and the one without a suffix: "res-12345" is read from
// ".../reservations/res-12345". An empty answer is an error here, since there would be no
// reservation to show.
std::unique_ptr<cli::Command> newGetReservationCommand() {
  return NewReservationActionCommand({
      .texts = {
          .use = "get-reservation",
          .short_desc = "Get details of a specific reservation",
          .long_desc = "Retrieve detailed information about a specific reservation.\n"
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
      },
      .method = "GET",
      .path_suffix = "",
      .refuse_empty_id = true,
      .call_failure = "get reservation request failed",
      .format_failure = "failed to format response",
      .empty_answer_prints_braces = false,
  });
}

// Set up like the cancel command, apart from its texts and the "/abandons" suffix: an empty
// identifier is refused before any request, and an empty successful answer prints "{}".
std::unique_ptr<cli::Command> newAbandonPickupCommand() {
  return NewReservationActionCommand({
      .texts = {
          .use = "abandon-pickup",
          .short_desc = "Mark a pickup as abandoned",
          .long_desc = "Mark a package pickup as abandoned.\n"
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
      },
      .method = "POST",
      .path_suffix = "/abandons",
      .refuse_empty_id = true,
      .call_failure = "abandon pickup request failed",
      .format_failure = "failed to format JSON response",
      .empty_answer_prints_braces = true,
  });
}

// Fetches one page of reservations per run. It does not follow further pages itself; the user
// passes the token from one answer to the next run with --page-token.
std::unique_ptr<cli::Command> newListOngoingReservationsCommand() {
  auto cmd = cli::NewCommand({
      .use = "list-ongoing-reservations",
      .short_desc = "List ongoing reservations",
      .long_desc = "List all ongoing (not finished) reservations for the authenticated platform.\n"
      "\n"
      "Ongoing reservations include:\n"
      "- PENDING: Cell reserved, waiting for drop-off\n"
      "- DROPPED_OFF: Package dropped off, waiting for pickup\n"
      "- PICKED_UP: Within grace period (consumer can still re-open door)\n"
      "\n"
      "Supports pagination via page_size and page_token parameters.\n"
      "Use created_after to filter reservations created after a specific timestamp.",
      .example = "  # List all ongoing reservations\n"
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
      "  quaylock list-ongoing-reservations --trace",
  });
  // Optional members record whether each flag was given, so a filter the user did not mention adds
  // nothing to the query.
  struct Filters {
    std::optional<int64_t> pageSize, createdAfter;
    std::optional<std::string> pageToken;
  };
  auto v = std::make_shared<Filters>();
  cli::FlagSet& f = cmd->Flags();
  // The default and maximum in this text are not applied by the code here: without the flag no
  // page_size is sent, and a given number is forwarded unchanged.
  f.IntVar(&v->pageSize, "page-size", "Maximum number of reservations per page (default: 100, max: 1000)");
  f.StringVar(&v->pageToken, "page-token", "Page token from previous response for pagination");
  f.Int64Var(&v->createdAfter, "created-after", "Filter reservations created after this Unix timestamp (epoch seconds)");

  cmd->run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    RunContext& ctx = ContextOf(c);
    auto client = QL_TRY(ClientFor(ctx));
    // Query values are text, so the numbers are converted. For --page-size 50 --created-after
    // 1699999999 the map holds created_after "1699999999" and page_size "50"; std::map orders the
    // names alphabetically, whatever the order of the flags. With no flags the map stays empty.
    std::map<std::string, std::string> queryParams;
    if (v->pageSize) queryParams["page_size"] = std::to_string(*v->pageSize);
    if (v->pageToken) queryParams["page_token"] = *v->pageToken;
    if (v->createdAfter) queryParams["created_after"] = std::to_string(*v->createdAfter);
    client::RawMessage response;
    // Uses the same "/reservations" path as creating a reservation; the GET method and the query
    // make it a listing.
    QL_TRY_WRAP(client->GETWithQuery(std::string(kAPIPrefix) + "/reservations", queryParams, &response),
                "list ongoing reservations request failed");
    return PrintResponse(ctx, response, "failed to format JSON response");
  };
  return cmd;
}

// Leaves refuse_empty_id off, so the handler makes no check of its own for an empty identifier. It
// also leaves the braces off: a dropoff is expected to return cell information, and an empty
// answer ends in "failed to format JSON response".
std::unique_ptr<cli::Command> newDropoffCommand() {
  return NewReservationActionCommand({
      .texts = {
          .use = "dropoff",
          .short_desc = "Perform a package dropoff for a reservation",
          .long_desc = "Perform a package dropoff for an existing reservation.\n"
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
      },
      .method = "POST",
      .path_suffix = "/dropoffs",
      .refuse_empty_id = false,
      .call_failure = "dropoff request failed",
      .format_failure = "failed to format JSON response",
      .empty_answer_prints_braces = false,
  });
}

// Shares the dropoff settings except for its texts and the "/pickups" suffix, so an empty answer
// is reported as an error even though the POST itself succeeded.
std::unique_ptr<cli::Command> newPickupCommand() {
  return NewReservationActionCommand({
      .texts = {
          .use = "pickup",
          .short_desc = "Perform a package pickup for a reservation",
          .long_desc = "Perform a package pickup for an existing reservation.\n"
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
      },
      .method = "POST",
      .path_suffix = "/pickups",
      .refuse_empty_id = false,
      .call_failure = "pickup request failed",
      .format_failure = "failed to format JSON response",
      .empty_answer_prints_braces = false,
  });
}

// Built separately from the five shared actions because it sends a body with an optional reason,
// while the shared builder posts without one.
std::unique_ptr<cli::Command> newManuallyOpenDoorCommand() {
  auto cmd = cli::NewCommand({
      .use = "manually-open-door",
      .short_desc = "Manually open the locker door for a reservation",
      .long_desc = "Manually open the locker door associated with a reservation without changing reservation state.\n"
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
      "- Emergency access required by operations team",
      .example = "  # Manually open door for a reservation\n"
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
      "    --dump",
  });
  // The identifier goes into the path and the reason into the body, so they are kept apart; the
  // handler captures both to keep the flag targets alive.
  auto reservationID = std::make_shared<std::string>();
  auto request = std::make_shared<ManuallyOpenDoorRequest>();
  cmd->Flags().StringVar(reservationID.get(), "reservation-id", "", "Reservation ID (required)");
  cmd->MarkFlagRequired("reservation-id");
  // Bound to the optional member itself, so no separate record of whether the flag was given is
  // needed: --reason "" sends an empty reason, and omitting the flag sends {}.
  cmd->Flags().StringVar(&request->Reason, "reason", "Reason for manual door open (for audit purposes)");

  cmd->run = [reservationID, request](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    RunContext& ctx = ContextOf(c);
    // Stops before a client is created; an empty identifier would otherwise give
    // ".../reservations//open-door".
    if (reservationID->empty()) return base::Fail("reservation-id is required");
    auto client = QL_TRY(ClientFor(ctx));
    client::RawMessage response;
    QL_TRY_WRAP(client->POST(std::string(kAPIPrefix) + "/reservations/" + PathSegment(*reservationID) +
                                 "/open-door",
                             *request, &response),
                "manually open door request failed");
    // An empty answer is an error here, unlike for cancel and abandon: PrintResponse fails even
    // though the request went through.
    return PrintResponse(ctx, response, "failed to format JSON response");
  };
  return cmd;
}

}  // namespace quaylock::commands
