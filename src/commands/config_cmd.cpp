/*
 * Builds the `config` command, which prints the API key, as masked by MaskAPIKey, and both URLs
 * from the run's context in a single write.
 */
#include "commands/root.h"

namespace quaylock::commands {

std::unique_ptr<cli::Command> newConfigCommand() {
  auto cmd = cli::NewCommand({
      .use = "config",
      .short_desc = "Display current configuration",
      .long_desc = "Shows the current configuration loaded from file, environment variables, and command line flags.",
  });
  cmd->run = [](cli::Command& c, const std::vector<std::string>&) -> base::Result<> {
    RunContext& ctx = ContextOf(c);
    // Must come before the dereference below, which needs a loaded configuration.
    if (!ctx.config) return base::Fail("configuration not loaded");
    const config::Config* loaded = &*ctx.config;
    return ctx.Out().Write("Current Configuration:\n  API Key:     " + loaded->MaskAPIKey() +
                         "\n  API URL:     " + loaded->APIURL +
                         "\n  Webhook URL: " + loaded->WebhookURL + "\n");
  };
  return cmd;
}

}  // namespace quaylock::commands
