/*
 * Implements the version command, which prints the build stamps as one plain line or, with --json,
 * as an indented record. The run closure fills a VersionInfo, and VersionJSON or VersionLine turns
 * it into text.
 */
#include <unistd.h>

#include <cstdlib>

#include "base/stamps.h"
#include "commands/root.h"
#include "json/json.h"

namespace quaylock::commands {
namespace {

// The record behind both version outputs; OS and Arch keep the build target's raw identifiers.
struct VersionInfo {
  std::string Version;
  std::string ToolchainVersion;
  std::string OS;
  std::string Arch;
  std::string BuildTime;
};

// Capturing info by reference is enough because MarshalIndent calls the callback before it
// returns.
base::Result<std::string> VersionJSON(const VersionInfo& info) {
  return MarshalIndent([&info](json::Writer& w) {
    w.BeginObject()
        .Key("version").String(info.Version)
        .Key("toolchain_version").String(info.ToolchainVersion)
        .Key("os").String(info.OS)
        .Key("arch").String(info.Arch)
        .Key("build_time").String(info.BuildTime)
        .EndObject();
  });
}

}  // namespace

std::unique_ptr<cli::Command> newVersionCommand(std::string_view version, std::string_view buildTime) {
  auto cmd = cli::NewCommand({
      .use = "version",
      .short_desc = "Display version information",
      .long_desc = std::string("Display the version information for quaylock including ") + stamps::ToolchainName +
                   " version and build details.",
  });
  cmd->Flags().Bool("json", false, "Output version information as JSON");
  // The views are copied into strings because the closure runs after this function has returned,
  // when the caller's text may be gone.
  cmd->run = [version = std::string(version), buildTime = std::string(buildTime)](
                 cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    VersionInfo info{version, stamps::ToolchainVersion, stamps::TargetOS, stamps::TargetArch, buildTime};
    // A failed flag lookup counts as false and falls through to the plain line.
    if (auto asJSON = c.Flags().Get<cli::FlagType::kBool>("json"); asJSON && *asJSON) {
      auto text = VersionJSON(info);
      if (!text) {
        (void)c.Err().Write("Error marshaling version info: " + text.error().message() + "\n");
        // Ends the process at once with status 1, without running destructors or atexit handlers.
        std::_Exit(1);
      }
      (void)c.Out().Write(*text + "\n");
      return {};
    }
    (void)c.Out().Write(VersionLine(info.Version));
    return {};
  };
  return cmd;
}

}  // namespace quaylock::commands
