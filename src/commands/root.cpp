#include "commands/root.h"

#include <optional>
#include <utility>

#include "base/stamps.h"
#include "commands/operation.h"

namespace quaylock::commands {
namespace {

// Written during start-up and by the configuration hook, only read afterwards.
std::string configFile;
std::string apiKey;
std::string apiURL;
std::string webhookURL;
std::optional<config::Config> cfg;
std::string globalCommit;

constexpr const char* kRootLong =
    "quaylock is a command-line interface for managing \n"
    "Brisklane delivery operations, including route planning, \n"
    "order management, and driver coordination.";

// Loads the configuration before any command but help and version runs.
base::Result<> configurationHook(cli::Command& cmd, const std::vector<std::string>&) {
  const std::string name = cmd.Name();
  if (name == "help" || name == "version") return {};

  config::Overrides overrides;
  if (!apiKey.empty()) overrides["api_key"] = apiKey;
  if (!apiURL.empty()) overrides["api_url"] = apiURL;
  if (!webhookURL.empty()) overrides["webhook_url"] = webhookURL;

  auto loaded = config::LoadConfig(configFile, &overrides);
  cfg.reset();
  if (!loaded) return base::FailWrap("failed to load configuration", std::move(loaded).error());
  cfg = std::move(*loaded);

  if (auto verbose = cmd.Flags().Get<cli::FlagType::kBool>("verbose"); verbose && *verbose) {
    (void)cmd.Err().Write("Loaded configuration: " + cfg->String() + "\n");
  }
  return {};
}

}  // namespace

std::string versionLine(std::string_view version) {
  std::string line = "delivery/";
  line += version;
  line += " " + capitalizeOS(stamps::TargetOS) + "/" + mapArch(stamps::TargetArch) + " ";
  line += stamps::ToolchainVersion;
  line += "\n";
  return line;
}

const config::Config* GetConfig() { return cfg ? &*cfg : nullptr; }

base::Result<std::unique_ptr<client::Client>> GetClientFromCommand(cli::Command& cmd,
                                                                   std::string_view version) {
  auto readBool = [&cmd](std::string_view name) {
    auto v = cmd.Flags().Get<cli::FlagType::kBool>(name);
    return v && *v;
  };
  const bool trace = readBool("trace");
  const bool dump = readBool("dump");
  if (!cfg) return base::Fail("configuration not loaded");
  // Diagnostics go where the command's errors go: standard error in the program, and the
  // captured stream when the tree runs in-process.
  client::Services services;
  services.diagnostics = &cmd.Err();
  return client::NewClientFromConfig(*cfg, version, globalCommit, trace, dump, std::move(services));
}

std::string capitalizeOS(std::string_view os) {
  if (os == "linux") return "Linux";
  if (os == "darwin") return "Darwin";
  if (os == "windows") return "Windows";
  return std::string(os);
}

std::string mapArch(std::string_view arch) {
  if (arch == "386") return "i386";
  if (arch == "amd64") return "x86_64";
  if (arch == "arm64") return "aarch64";
  return std::string(arch);
}

std::unique_ptr<cli::Command> NewRootCommand(std::string_view version, std::string_view commit,
                                             std::string_view buildTime) {
  globalCommit = commit;
  configFile.clear();
  apiKey.clear();
  apiURL.clear();
  webhookURL.clear();
  cfg.reset();

  auto root = std::make_unique<cli::Command>();
  root->use = "quaylock";
  root->short_desc = "A CLI tool for managing BKL delivery operations";
  root->long_desc = kRootLong;
  root->version = version;
  root->persistent_pre_run = configurationHook;

  cli::FlagSet& flags = root->PersistentFlags();
  flags.StringVar(&configFile, "config", "./env.config.json", "config file path");
  flags.StringVar(&apiKey, "api-key", "", "API key (overrides config and env)");
  flags.StringVar(&apiURL, "api-url", "", "API URL (overrides config and env)");
  flags.StringVar(&webhookURL, "webhook-url", "", "Webhook URL (overrides config and env)");
  flags.BoolP("verbose", 'v', false, "verbose output");
  flags.Bool("trace", false, "show HTTP request/response details");
  flags.Bool("dump", false, "export curl commands for each request");

  if (!version.empty()) root->version_line = versionLine(version);

  root->AddCommand(newConfigCommand());
  root->AddCommand(newVersionCommand(version, buildTime));
  root->AddCommand(newEchoCommand());
  root->AddCommand(newGetMachineCommand());
  root->AddCommand(newSearchMachinesCommand());
  root->AddCommand(newCreateReservationCommand());
  root->AddCommand(newCancelReservationCommand());
  root->AddCommand(newGetReservationCommand());
  root->AddCommand(newAbandonPickupCommand());
  root->AddCommand(newListOngoingReservationsCommand());
  root->AddCommand(newDropoffCommand());
  root->AddCommand(newPickupCommand());
  root->AddCommand(newRequestMaintenanceCommand());
  root->AddCommand(newManuallyOpenDoorCommand());
  return root;
}

}  // namespace quaylock::commands
