// The help command: "prog help [path to command]" writes that command's help.

#include "base/quote.h"
#include "cli/internal.h"

namespace cli {

std::unique_ptr<Command> Internals::NewHelpCommand(const Command& root) {
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->short_desc = "Help about any command";
  help->long_desc = "Help provides help for any command in the application.\nSimply type " + root.Name() +
                    " help [path to command] for full details.";
  help->run = [](Command& cmd, const std::vector<std::string>& args) -> base::Result<> {
    Command& root = cmd.Root();
    auto found = Internals::Find(root, args);
    if (!found) {
      std::string topic = "[";
      for (size_t i = 0; i < args.size(); ++i) topic += (i > 0 ? " " : "") + base::QuoteWithBackquotes(args[i]);
      topic += "]";
      QL_TRY_VOID(cmd.Err().Write("Unknown help topic " + topic + "\n"));
      // The root's usage lists its own -h and --version like its help does, though it never ran.
      Internals::AddDefaultFlags(root);
      return cmd.Err().Write(root.UsageString());
    }
    Internals::AddDefaultFlags(*found->cmd);
    return cmd.Out().Write(found->cmd->HelpString());
  };
  return help;
}

bool Internals::IsHelpCommand(const Command& c) {
  return c.parent_ != nullptr && c.parent_->help_command_ == &c;
}

}  // namespace cli
