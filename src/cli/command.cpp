#include "cli/command.h"

#include <algorithm>
#include <cstdlib>

#include "base/quote.h"
#include "cli/internal.h"

namespace cli {

base::Result<> NoArgs(Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return {};
  return base::Fail("unknown command " + base::Quote(args[0]) + " for " + base::Quote(cmd.CommandPath()));
}

ArgsRule ExactArgs(size_t n) {
  // Captures n by value, since the rule is called long after this function has returned.
  return [n](Command&, const std::vector<std::string>& args) -> base::Result<> {
    if (args.size() == n) return {};
    return base::Fail("accepts " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
  };
}

ArgsRule MinimumNArgs(size_t n) {
  return [n](Command&, const std::vector<std::string>& args) -> base::Result<> {
    if (args.size() >= n) return {};
    return base::Fail("requires at least " + std::to_string(n) + " arg(s), only received " +
                      std::to_string(args.size()));
  };
}

ArgsRule MaximumNArgs(size_t n) {
  return [n](Command&, const std::vector<std::string>& args) -> base::Result<> {
    if (args.size() <= n) return {};
    return base::Fail("accepts at most " + std::to_string(n) + " arg(s), received " +
                      std::to_string(args.size()));
  };
}

// Looks in the command's own set, so the flag must be defined there first. The mark has no effect
// until Run checks it, after the hooks.
void Command::MarkFlagRequired(std::string_view name) {
  Flag* f = flags_.Lookup(name);
  if (f == nullptr) {
    // Requiring a flag the command does not define is a broken tree, not a user error.
    (void)base::Stderr().Write("cli: required flag not defined: " + std::string(name) + "\n");
    std::abort();
  }
  f->required_ = true;
}

std::unique_ptr<Command> NewCommand(const CommandTexts& texts) {
  auto cmd = std::make_unique<Command>();
  cmd->use = texts.use;
  cmd->short_desc = texts.short_desc;
  cmd->long_desc = texts.long_desc;
  cmd->example = texts.example;
  return cmd;
}

// Takes ownership, and cmd must not be null. Set `use` before adding, because the name's length is
// measured here. The returned reference survives later additions: the vector holds pointers, so
// growing it does not move the commands.
Command& Command::AddCommand(std::unique_ptr<Command> cmd) {
  cmd->parent_ = this;
  max_name_len_ = std::max(max_name_len_, cmd->Name().size());
  commands_.push_back(std::move(cmd));
  return *commands_.back();
}

// The first match in insertion order wins, so an earlier command's alias hides a later command's
// name.
Command* Command::FindSubcommand(std::string_view name) const {
  for (const auto& c : commands_) {
    if (c->Name() == name) return c.get();
    if (std::find(c->aliases.begin(), c->aliases.end(), name) != c->aliases.end()) return c.get();
  }
  return nullptr;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

// Without a blank, find gives npos and substr keeps the whole text; "get ID" gives "get".
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands_.begin(), commands_.end(), [](const auto& c) { return c->IsAvailableCommand(); });
}

// Calls itself down the tree through HasAvailableSubCommands, so a group without a run action is
// listed only while some descendant keeps it so.
bool Command::IsAvailableCommand() const {
  if (!deprecated.empty() || hidden || Internals::IsHelpCommand(*this)) return false;
  return Runnable() || HasAvailableSubCommands();
}

base::Output& Command::Out() {
  // The pointer stays set after Execute returns, so the stream must outlive any later call to
  // Out().
  base::Output* out = Root().out_;
  return out != nullptr ? *out : base::Stdout();
}

base::Output& Command::Err() {
  base::Output* err = Root().err_;
  return err != nullptr ? *err : base::Stderr();
}

namespace {

enum class Outcome { kDone, kShowHelp };

// Steps from flag parsing to the run action for the command that was found.
base::Result<Outcome> Run(Command& cmd, const std::vector<std::string>& raw_args) {
  // The notice goes to Err() to keep it out of the command's output, and the command still runs.
  if (!cmd.deprecated.empty()) {
    QL_TRY_VOID(cmd.Err().Write("Command " + base::Quote(cmd.Name()) + " is deprecated, " + cmd.deprecated +
                                "\n"));
  }
  // Must come before Parse, which would otherwise not know --help.
  Internals::AddDefaultFlags(cmd);
  std::vector<std::string> args = raw_args;
  if (!cmd.disable_flag_parsing) {
    QL_TRY_VOID(cmd.Flags().Parse(raw_args));
    args = cmd.Flags().Args();
  }

  // Tested before the argument rule and the required flags, so help works on an otherwise
  // incomplete command line.
  if (cmd.Flags().Get<FlagType::kBool>("help").value_or(false)) return Outcome::kShowHelp;
  if (cmd.Parent() == nullptr && !cmd.version.empty() && cmd.Flags().Get<FlagType::kBool>("version").value_or(false)) {
    const std::string line =
        cmd.version_line.empty() ? cmd.Name() + " version " + cmd.version + "\n" : cmd.version_line;
    QL_TRY_VOID(cmd.Out().Write(line));
    return Outcome::kDone;
  }
  if (!cmd.Runnable()) return Outcome::kShowHelp;

  if (cmd.args) QL_TRY_VOID(cmd.args(cmd, args));
  // Completion must work before the program is configured, so the query skips the hooks
  // that would load the configuration.
  if (!Internals::IsQueryCommand(cmd)) {
    // Only the nearest hook runs, and it hides those further up. It receives cmd, the command
    // being run, not the ancestor p that defines it.
    for (Command* p = &cmd; p != nullptr; p = p->Parent()) {
      if (p->persistent_pre_run) {
        QL_TRY_VOID(p->persistent_pre_run(cmd, args));
        break;
      }
    }
  }
  if (cmd.pre_run) QL_TRY_VOID(cmd.pre_run(cmd, args));

  // With parsing disabled no flag could have been set from the arguments, so the check would
  // reject every call.
  if (!cmd.disable_flag_parsing) {
    std::vector<std::string> missing;
    for (const auto& f : cmd.Flags().All())
      if (f->Required() && !f->Changed()) missing.push_back(f->Name());
    if (!missing.empty()) {
      // Sorting makes the message independent of the order in which the flags are stored.
      std::sort(missing.begin(), missing.end());
      std::string names;
      // The separator closes one quote and opens the next: a and b give a", "b, and the message
      // adds the outer quotes.
      for (const auto& m : missing) names += (names.empty() ? "" : "\", \"") + m;
      return base::Fail("required flag(s) \"" + names + "\" not set");
    }
  }
  QL_TRY_VOID(cmd.run(cmd, args));
  return Outcome::kDone;
}

}  // namespace

base::Result<> Execute(Command& tree, const std::vector<std::string>& args, base::Output& out,
                       base::Output& err) {
  Command& root = tree.Root();  // the command line always starts at the root
  root.out_ = &out;
  root.err_ = &err;
  // help, completion and the completion query only when the run may reach them: a first
  // argument that names one of the root's own commands selects that command, and building
  // them costs a short run some 7% of its instructions.
  if (args.empty() || root.FindSubcommand(args[0]) == nullptr) Internals::AddDefaultCommands(root);

  auto found = Internals::Find(root, args);
  if (!found) {
    (void)err.Write("Error: " + found.error().message() + "\n" + "Run '" + root.CommandPath() +
                    " --help' for usage.\n");
    return std::unexpected(found.error());
  }
  Command& cmd = *found->cmd;
  auto outcome = Run(cmd, found->args);
  if (!outcome) {
    (void)err.Write("Error: " + outcome.error().message() + "\n" + cmd.UsageString() + "\n");
    return std::unexpected(outcome.error());
  }
  if (*outcome == Outcome::kShowHelp) return out.Write(cmd.HelpString());
  return {};
}

}  // namespace cli
