/*
 * Assembles the command tree and the context its commands share. NewRootCommand binds the global
 * flags to fields of one RunContext, and the root's persistent pre-run hook reads those fields to
 * load the configuration before a command's own work. GetClientFromCommand relies on that order:
 * it fails until the hook has stored a configuration. VersionLine formats the build stamps for the
 * root and for the version command.
 */
#include "commands/root.h"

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
                                             std::string_view buildTime) {
  auto ctx = std::make_shared<RunContext>();
  ctx->version = version;
  ctx->commit = commit;

  auto root = cli::NewCommand({.use = "quaylock",
                               .short_desc = "A CLI tool for managing BKL delivery operations",
                               .long_desc = kRootLong});
  // RunContext::Out and Err dereference this pointer unchecked, so it must be set before a command
  // runs.
  ctx->root = root.get();
  // The flags below are bound to raw pointers into the context; giving the tree the shared pointer
  // keeps them valid after this function returns.
  root->SetContext(ctx);
  root->version = version;
  root->persistent_pre_run = [](cli::Command& cmd, const std::vector<std::string>&) {
    return LoadConfiguration(ContextOf(cmd), cmd);
  };

  cli::FlagSet& flags = root->PersistentFlags();
  flags.StringVar(&ctx->config_file, "config", "./env.config.json", "config file path");
  // These three form the overrides layer, where the empty default means "not set": leaving out
  // --api-url keeps the value from the environment or the file.
  flags.StringVar(&ctx->overrides.APIKey, "api-key", "", "API key (overrides config and env)");
  flags.StringVar(&ctx->overrides.APIURL, "api-url", "", "API URL (overrides config and env)");
  flags.StringVar(&ctx->overrides.WebhookURL, "webhook-url", "", "Webhook URL (overrides config and env)");
  flags.BoolVarP(&ctx->verbose, "verbose", 'v', false, "verbose output");
  flags.BoolVar(&ctx->trace, "trace", false, "show HTTP request/response details");
  flags.BoolVar(&ctx->dump, "dump", false, "export curl commands for each request");

  // An empty version leaves the root's version line unset.
  if (!version.empty()) root->version_line = VersionLine(version);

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
