#pragma once

// Everything one run of the command tree shares: what the global flags said, the build's
// stamps, the configuration the root's hook loaded, and the streams the commands write to.
// The root builds it and sets it as the tree's context; every command reaches it through the
// command it runs as (ContextOf), so nothing lives in file-scope variables.

#include <optional>
#include <string>

#include "base/output.h"
#include "cli/command.h"
#include "config/config.h"

namespace quaylock::commands {

struct RunContext {
  // Global flags, bound by the root.
  std::string config_file;
  config::Config overrides;  // --api-key, --api-url, --webhook-url: the command line's layer
  bool verbose = false;
  bool trace = false;
  bool dump = false;

  // Build stamps.
  std::string version;
  std::string commit;

  // Loaded by the root's hook before any command but help and version runs.
  std::optional<config::Config> config;

  // The root of the tree; its streams are the ones given to cli::Execute.
  cli::Command* root = nullptr;

  base::Output& Out() const { return root->Out(); }
  base::Output& Err() const { return root->Err(); }
};

// The run context of the tree that `cmd` belongs to.
inline RunContext& ContextOf(cli::Command& cmd) { return cmd.Context<RunContext>(); }

}  // namespace quaylock::commands
