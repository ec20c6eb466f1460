/*
 * Builds two commands that read machines from the API: one fetches a single machine by identifier,
 * the other searches around a point. Both bind flags to shared storage that the run handler
 * captures, obtain a client when they run, and keep the answer as raw JSON that PrintResponse
 * re-indents. The search binds its flags straight to the members of the request body, so parsing
 * the command line fills the request and the handler only has to send it.
 */
#include "commands/operation.h"
#include "commands/root.h"

namespace quaylock::commands {
namespace {

// Body of a search. The three plain numbers are always written; the optional filters are written
// only when they hold a value, so a filter that was not given is absent from the JSON rather than
// sent as 0 or false.
struct SearchMachinesRequest final : client::Body {
  double Latitude = 0;
  double Longitude = 0;
  double Radius = 0;
  // Has three states: absent, true and false. An explicit false is written as false, which the API
  // can tell from a filter that was left out.
  std::optional<bool> OnlyAvailableLockers;
  std::optional<double> PackagingWidth;
  std::optional<double> PackagingHeight;
  std::optional<double> PackagingDepth;
  std::optional<double> PackagingWeight;
  std::optional<bool> CoolingRequired;
  std::optional<bool> HeatingRequired;
  std::optional<int64_t> Limit;

  // With latitude 1.5, longitude 2.5, radius 500 and limit 10, the object holds just those four
  // members, in that order.
  void WriteJSON(json::Writer& w) const override {
    w.BeginObject().Key("latitude").Float(Latitude).Key("longitude").Float(Longitude).Key("radius").Float(Radius);
    WriteOptional(w, "only_available_lockers", OnlyAvailableLockers);
    WriteOptional(w, "packaging_width", PackagingWidth);
    WriteOptional(w, "packaging_height", PackagingHeight);
    WriteOptional(w, "packaging_depth", PackagingDepth);
    WriteOptional(w, "packaging_weight", PackagingWeight);
    WriteOptional(w, "cooling_required", CoolingRequired);
    WriteOptional(w, "heating_required", HeatingRequired);
    WriteOptional(w, "limit", Limit);
    w.EndObject();
  }
};

}  // namespace

std::unique_ptr<cli::Command> newGetMachineCommand() {
  auto cmd = cli::NewCommand({
      .use = "get-machine",
      .short_desc = "Get details of a specific machine",
      .long_desc = "Retrieve detailed information about a specific delivery machine.\n"
      "\t\t\n"
      "The get-machine command retrieves information about a machine by its ID,\n"
      "including its status, location, available lockers, and capabilities.",
      .example = "  # Get machine details\n"
      "  quaylock get-machine --machine-id \"m-12345\"\n"
      "  \n"
      "  # With trace enabled\n"
      "  quaylock get-machine --machine-id \"m-12345\" --trace\n"
      "  \n"
      "  # Export as curl command\n"
      "  quaylock get-machine --machine-id \"m-12345\" --dump",
  });
  // Owned jointly with the handler, because the flag set holds only a raw pointer into it.
  auto machineID = std::make_shared<std::string>();
  cmd->Flags().StringVar(machineID.get(), "machine-id", "", "Machine ID (required)");
  cmd->MarkFlagRequired("machine-id");
  cmd->run = [machineID](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    RunContext& ctx = ContextOf(c);
    // Without this check an empty identifier would leave the path ending in "/machines/", naming
    // no machine.
    if (machineID->empty()) return base::Fail("machine-id is required");
    auto client = QL_TRY(ClientFor(ctx));
    client::RawMessage response;
    // The identifier is escaped so that it stays one path segment: "a/b" is requested as
    // ".../machines/a%2Fb" and cannot reach a different path.
    QL_TRY_WRAP(client->GET(std::string(kAPIPrefix) + "/machines/" + PathSegment(*machineID), &response),
                "get machine request failed");
    return PrintResponse(ctx, response, "failed to format response");
  };
  return cmd;
}

std::unique_ptr<cli::Command> newSearchMachinesCommand() {
  auto cmd = cli::NewCommand({
      .use = "search-machines",
      .short_desc = "Search for available machines",
      .long_desc = "Search for delivery machines within a specified radius of a location.\n"
      "\t\t\n"
      "The search-machines command finds machines near a specific location and can filter\n"
      "results based on locker availability, package dimensions, and special requirements.",
      .example = "  # Search for machines within 5km\n"
      "  quaylock search-machines --latitude 37.7749 --longitude -122.4194 --radius 5000\n"
      "  \n"
      "  # Search with package dimensions\n"
      "  quaylock search-machines --latitude 37.7749 --longitude -122.4194 --radius 5000 \\\n"
      "    --packaging-width 30 --packaging-height 20 --packaging-depth 15 --packaging-weight 5\n"
      "  \n"
      "  # Search for machines with cooling capability\n"
      "  quaylock search-machines --latitude 37.7749 --longitude -122.4194 --radius 5000 \\\n"
      "    --cooling-required\n"
      "  \n"
      "  # Search with limit and only available lockers\n"
      "  quaylock search-machines --latitude 37.7749 --longitude -122.4194 --radius 5000 \\\n"
      "    --only-available-lockers --limit 10",
  });
  // The flags below write into this object through raw pointers, so it has to outlive the factory;
  // the handler's shared_ptr sees to that.
  auto request = std::make_shared<SearchMachinesRequest>();
  cli::FlagSet& f = cmd->Flags();
  f.Float64Var(&request->Latitude, "latitude", 0, "Latitude of the search center (required)");
  f.Float64Var(&request->Longitude, "longitude", 0, "Longitude of the search center (required)");
  f.Float64Var(&request->Radius, "radius", 0, "Search radius in meters (required)");
  // Zero is a valid coordinate and also the default, so the handler cannot tell a missing latitude
  // or longitude from a given 0. These marks are what makes the three flags mandatory.
  cmd->MarkFlagRequired("latitude");
  cmd->MarkFlagRequired("longitude");
  cmd->MarkFlagRequired("radius");
  // The flags from here on bind to optional members and take no default; a member stays empty
  // unless its flag is given.
  f.BoolVar(&request->OnlyAvailableLockers, "only-available-lockers", "Only show machines with available lockers");
  f.Float64Var(&request->PackagingWidth, "packaging-width", "Package width in cm");
  f.Float64Var(&request->PackagingHeight, "packaging-height", "Package height in cm");
  f.Float64Var(&request->PackagingDepth, "packaging-depth", "Package depth in cm");
  f.Float64Var(&request->PackagingWeight, "packaging-weight", "Package weight in kg");
  f.BoolVar(&request->CoolingRequired, "cooling-required", "Package requires cooling");
  f.BoolVar(&request->HeatingRequired, "heating-required", "Package requires heating");
  f.Int64Var(&request->Limit, "limit", "Maximum number of results to return");

  cmd->run = [request](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    RunContext& ctx = ContextOf(c);
    auto client = QL_TRY(ClientFor(ctx));
    client::RawMessage response;
    QL_TRY_WRAP(client->POST(std::string(kAPIPrefix) + "/machines/search", *request, &response),
                "search machines request failed");
    return PrintResponse(ctx, response, "failed to format response");
  };
  return cmd;
}

}  // namespace quaylock::commands
