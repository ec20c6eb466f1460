#include "commands/operation.h"
#include "commands/root.h"

namespace quaylock::commands {
namespace {

struct SearchMachinesRequest final : client::Body {
  double Latitude = 0;
  double Longitude = 0;
  double Radius = 0;
  std::optional<bool> OnlyAvailableLockers;
  std::optional<double> PackagingWidth;
  std::optional<double> PackagingHeight;
  std::optional<double> PackagingDepth;
  std::optional<double> PackagingWeight;
  std::optional<bool> CoolingRequired;
  std::optional<bool> HeatingRequired;
  std::optional<int64_t> Limit;

  void WriteJSON(json::Writer& w) const override {
    w.BeginObject().Key("latitude").Float(Latitude).Key("longitude").Float(Longitude).Key("radius").Float(Radius);
    writeOptional(w, "only_available_lockers", OnlyAvailableLockers);
    writeOptional(w, "packaging_width", PackagingWidth);
    writeOptional(w, "packaging_height", PackagingHeight);
    writeOptional(w, "packaging_depth", PackagingDepth);
    writeOptional(w, "packaging_weight", PackagingWeight);
    writeOptional(w, "cooling_required", CoolingRequired);
    writeOptional(w, "heating_required", HeatingRequired);
    writeOptional(w, "limit", Limit);
    w.EndObject();
  }
};

}  // namespace

std::unique_ptr<cli::Command> newGetMachineCommand() {
  auto cmd = newOperationCommand("get-machine", "Get details of a specific machine", "Retrieve detailed information about a specific delivery machine.\n"
      "\t\t\n"
      "The get-machine command retrieves information about a machine by its ID,\n"
      "including its status, location, available lockers, and capabilities.", "  # Get machine details\n"
      "  quaylock get-machine --machine-id \"m-12345\"\n"
      "  \n"
      "  # With trace enabled\n"
      "  quaylock get-machine --machine-id \"m-12345\" --trace\n"
      "  \n"
      "  # Export as curl command\n"
      "  quaylock get-machine --machine-id \"m-12345\" --dump");
  auto machineID = std::make_shared<std::string>();
  cmd->Flags().StringVar(machineID.get(), "machine-id", "", "Machine ID (required)");
  (void)cmd->MarkFlagRequired("machine-id");
  cmd->run = [machineID](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    if (machineID->empty()) return base::Fail("machine-id is required");
    auto client = QL_TRY(clientFor(c));
    client::RawMessage response;
    QL_TRY_WRAP(client->GET(std::string(kAPIPrefix) + "/machines/" + pathSegment(*machineID), &response),
                "get machine request failed");
    return printResponse(c, response, "failed to format response");
  };
  return cmd;
}

std::unique_ptr<cli::Command> newSearchMachinesCommand() {
  auto cmd = newOperationCommand("search-machines", "Search for available machines", "Search for delivery machines within a specified radius of a location.\n"
      "\t\t\n"
      "The search-machines command finds machines near a specific location and can filter\n"
      "results based on locker availability, package dimensions, and special requirements.", "  # Search for machines within 5km\n"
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
      "    --only-available-lockers --limit 10");
  struct Vars {
    double latitude = 0, longitude = 0, radius = 0;
    double packagingWidth = 0, packagingHeight = 0, packagingDepth = 0, packagingWeight = 0;
    bool onlyAvailableLockers = false, coolingRequired = false, heatingRequired = false;
    int64_t limit = 0;
    bool onlyAvailableLockersSet = false, packagingWidthSet = false, packagingHeightSet = false,
         packagingDepthSet = false, packagingWeightSet = false, coolingRequiredSet = false,
         heatingRequiredSet = false, limitSet = false;
  };
  auto v = std::make_shared<Vars>();
  cli::FlagSet& f = cmd->Flags();
  f.Float64Var(&v->latitude, "latitude", 0, "Latitude of the search center (required)");
  f.Float64Var(&v->longitude, "longitude", 0, "Longitude of the search center (required)");
  f.Float64Var(&v->radius, "radius", 0, "Search radius in meters (required)");
  (void)cmd->MarkFlagRequired("latitude");
  (void)cmd->MarkFlagRequired("longitude");
  (void)cmd->MarkFlagRequired("radius");
  f.BoolVar(&v->onlyAvailableLockers, "only-available-lockers", false, "Only show machines with available lockers");
  f.Float64Var(&v->packagingWidth, "packaging-width", 0, "Package width in cm");
  f.Float64Var(&v->packagingHeight, "packaging-height", 0, "Package height in cm");
  f.Float64Var(&v->packagingDepth, "packaging-depth", 0, "Package depth in cm");
  f.Float64Var(&v->packagingWeight, "packaging-weight", 0, "Package weight in kg");
  f.BoolVar(&v->coolingRequired, "cooling-required", false, "Package requires cooling");
  f.BoolVar(&v->heatingRequired, "heating-required", false, "Package requires heating");
  f.Int64Var(&v->limit, "limit", 0, "Maximum number of results to return");

  cmd->pre_run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    const cli::FlagSet& fs = c.Flags();
    v->onlyAvailableLockersSet = fs.Changed("only-available-lockers");
    v->packagingWidthSet = fs.Changed("packaging-width");
    v->packagingHeightSet = fs.Changed("packaging-height");
    v->packagingDepthSet = fs.Changed("packaging-depth");
    v->packagingWeightSet = fs.Changed("packaging-weight");
    v->coolingRequiredSet = fs.Changed("cooling-required");
    v->heatingRequiredSet = fs.Changed("heating-required");
    v->limitSet = fs.Changed("limit");
    return {};
  };
  cmd->run = [v](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    auto client = QL_TRY(clientFor(c));
    SearchMachinesRequest request;
    request.Latitude = v->latitude;
    request.Longitude = v->longitude;
    request.Radius = v->radius;
    request.OnlyAvailableLockers = givenValue(v->onlyAvailableLockersSet, v->onlyAvailableLockers);
    request.PackagingWidth = givenValue(v->packagingWidthSet, v->packagingWidth);
    request.PackagingHeight = givenValue(v->packagingHeightSet, v->packagingHeight);
    request.PackagingDepth = givenValue(v->packagingDepthSet, v->packagingDepth);
    request.PackagingWeight = givenValue(v->packagingWeightSet, v->packagingWeight);
    request.CoolingRequired = givenValue(v->coolingRequiredSet, v->coolingRequired);
    request.HeatingRequired = givenValue(v->heatingRequiredSet, v->heatingRequired);
    request.Limit = givenValue(v->limitSet, v->limit);
    client::RawMessage response;
    QL_TRY_WRAP(client->POST(std::string(kAPIPrefix) + "/machines/search", request, &response),
                "search machines request failed");
    return printResponse(c, response, "failed to format response");
  };
  return cmd;
}

}  // namespace quaylock::commands
