#include "commands/root.h"

#include <algorithm>
#include <utility>

#include "base/stamps.h"
#include "commands/operation.h"

namespace quaylock::commands {
namespace {

constexpr const char* kRootLong =
    "quaylock is a command-line interface for managing \n"
    "Brisklane delivery operations, including route planning, \n"
    "order management, and driver coordination.";

// Loads the configuration before any command but help and version runs.
base::Result<> LoadConfiguration(RunContext& ctx, cli::Command& cmd) {
  const std::string name = cmd.Name();
  // Returning here leaves ctx.config as it was, so these two commands work without a configuration
  // file or API key.
  if (name == "help" || name == "version") return {};

  // Cleared first, so a failed load cannot leave the configuration of an earlier run in the same
  // context.
  ctx.config.reset();
  auto loaded = config::LoadConfig(ctx.config_file, &ctx.overrides);
  if (!loaded) return base::FailWrap("failed to load configuration", std::move(loaded).error());
  ctx.config = std::move(*loaded);

  // String() masks the API key. The write result is dropped, so a failing error stream does not
  // stop the command.
  if (ctx.verbose) (void)ctx.Err().Write("Loaded configuration: " + ctx.config->String() + "\n");
  return {};
}

// The subcommands by name, in registration order. Each name is the first word of the `use` of
// the command its factory makes (root_test checks it).
using Factory = std::unique_ptr<cli::Command> (*)(std::string_view version, std::string_view buildTime);
struct Subcommand {
  std::string_view name;
  Factory make;
};
constexpr Subcommand kSubcommands[] = {
    {"config", [](std::string_view, std::string_view) { return newConfigCommand(); }},
    {"version", [](std::string_view v, std::string_view t) { return newVersionCommand(v, t); }},
    {"echo", [](std::string_view, std::string_view) { return newEchoCommand(); }},
    {"get-machine", [](std::string_view, std::string_view) { return newGetMachineCommand(); }},
    {"search-machines", [](std::string_view, std::string_view) { return newSearchMachinesCommand(); }},
    {"create-reservation", [](std::string_view, std::string_view) { return newCreateReservationCommand(); }},
    {"cancel-reservation", [](std::string_view, std::string_view) { return newCancelReservationCommand(); }},
    {"get-reservation", [](std::string_view, std::string_view) { return newGetReservationCommand(); }},
    {"abandon-pickup", [](std::string_view, std::string_view) { return newAbandonPickupCommand(); }},
    {"list-ongoing-reservations",
     [](std::string_view, std::string_view) { return newListOngoingReservationsCommand(); }},
    {"dropoff", [](std::string_view, std::string_view) { return newDropoffCommand(); }},
    {"pickup", [](std::string_view, std::string_view) { return newPickupCommand(); }},
    {"request-maintenance", [](std::string_view, std::string_view) { return newRequestMaintenanceCommand(); }},
    {"manually-open-door", [](std::string_view, std::string_view) { return newManuallyOpenDoorCommand(); }},
};

}  // namespace

// For version "1.2.0" on linux and amd64 the line begins "delivery/1.2.0 Linux/x86_64 " and ends
// with the toolchain version.
std::string VersionLine(std::string_view version) {
  std::string line = "delivery/";
  line += version;
  line += " " + capitalizeOS(stamps::TargetOS) + "/" + mapArch(stamps::TargetArch) + " ";
  line += stamps::ToolchainVersion;
  line += "\n";
  return line;
}

base::Result<std::unique_ptr<client::Client>> GetClientFromCommand(const RunContext& ctx) {
  if (!ctx.config) return base::Fail("configuration not loaded");
  // Diagnostics go where the command's errors go: standard error in the program, and the
  // captured stream when the tree runs in-process.
  client::Services services;
  services.diagnostics = &ctx.Err();
  return NewClientFromConfig(*ctx.config, ctx.version, ctx.commit, ctx.trace, ctx.dump,
                             std::move(services));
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
                                             std::string_view buildTime, std::string_view only) {
  auto ctx = std::make_shared<RunContext>();
  ctx->version = version;
  ctx->commit = commit;

  auto root = cli::NewCommand({.use = "quaylock",
                               .short_desc = "A CLI tool for managing BKL delivery operations",
                               .long_desc = kRootLong});
  ctx->root = root.get();
  root->SetContext(ctx);
  root->version = version;
  root->persistent_pre_run = [](cli::Command& cmd, const std::vector<std::string>&) {
    return LoadConfiguration(ContextOf(cmd), cmd);
  };

  cli::FlagSet& flags = root->PersistentFlags();
  flags.StringVar(&ctx->config_file, "config", "./env.config.json", "config file path");
  flags.StringVar(&ctx->overrides.APIKey, "api-key", "", "API key (overrides config and env)");
  flags.StringVar(&ctx->overrides.APIURL, "api-url", "", "API URL (overrides config and env)");
  flags.StringVar(&ctx->overrides.WebhookURL, "webhook-url", "", "Webhook URL (overrides config and env)");
  flags.BoolVarP(&ctx->verbose, "verbose", 'v', false, "verbose output");
  flags.BoolVar(&ctx->trace, "trace", false, "show HTTP request/response details");
  flags.BoolVar(&ctx->dump, "dump", false, "export curl commands for each request");

  if (!version.empty()) root->version_line = VersionLine(version);

  const bool one = std::any_of(std::begin(kSubcommands), std::end(kSubcommands),
                               [&](const Subcommand& c) { return c.name == only; });
  for (const Subcommand& c : kSubcommands) {
    if (!one || c.name == only) root->AddCommand(c.make(version, buildTime));
  }
  return root;
}

}  // namespace quaylock::commands
