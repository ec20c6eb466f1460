#pragma once

#include <memory>
#include <string_view>

#include "cli/command.h"
#include "client/client.h"
#include "commands/run_context.h"

namespace quaylock::commands {

// The quaylock command tree: the root with its global flags, version line and configuration
// hook, and every subcommand in registration order. When `only` is the name of one of the
// subcommands (a run's first argument), that one is the only subcommand: a run executes one
// command, and building the others would cost every short run about ten page faults of heap.
// Anything else (a flag, an alias, help, completion, a typo) gets the whole tree.
std::unique_ptr<cli::Command> NewRootCommand(std::string_view version, std::string_view commit,
                                             std::string_view buildTime, std::string_view only = {});

// The program's API client for the run: the loaded configuration, the version and commit
// stamps, --trace and --dump, diagnostics to the run's standard error. Fails with
// "configuration not loaded" when the hook has not loaded one.
base::Result<std::unique_ptr<client::Client>> GetClientFromCommand(const RunContext& ctx);

// Subcommand factories, in the order the root registers them.
std::unique_ptr<cli::Command> newConfigCommand();
std::unique_ptr<cli::Command> newVersionCommand(std::string_view version, std::string_view buildTime);
std::unique_ptr<cli::Command> newEchoCommand();
std::unique_ptr<cli::Command> newGetMachineCommand();
std::unique_ptr<cli::Command> newSearchMachinesCommand();
std::unique_ptr<cli::Command> newCreateReservationCommand();
std::unique_ptr<cli::Command> newCancelReservationCommand();
std::unique_ptr<cli::Command> newGetReservationCommand();
std::unique_ptr<cli::Command> newAbandonPickupCommand();
std::unique_ptr<cli::Command> newListOngoingReservationsCommand();
std::unique_ptr<cli::Command> newDropoffCommand();
std::unique_ptr<cli::Command> newPickupCommand();
std::unique_ptr<cli::Command> newRequestMaintenanceCommand();
std::unique_ptr<cli::Command> newManuallyOpenDoorCommand();

// "delivery/<version> <OS>/<arch> <toolchain>\n": the `version` command's line and the root's.
std::string VersionLine(std::string_view version);

// The record `write` puts on a JSON writer, re-indented: how version and echo print records.
template <class WriteRecord>
base::Result<std::string> MarshalIndent(WriteRecord&& write) {
  json::Writer w;
  write(w);
  std::string compact = QL_TRY(std::move(w).Finish());
  return json::Indent(compact);
}

// Display names of the build target's identifiers; unknown identifiers come back unchanged.
std::string capitalizeOS(std::string_view os);
std::string mapArch(std::string_view arch);

}  // namespace quaylock::commands
