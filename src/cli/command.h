#pragma once

// Our command-line framework: a tree of commands with local and inherited (persistent)
// flags, hooks, generated help, suggestions for mistyped commands and shell completion.
//
// Building a program:
//
//   auto root = std::make_unique<cli::Command>();
//   root->use = "prog";
//   root->short_desc = "Does things";
//   root->version = "v1.2.3";                        // adds --version to the root
//   root->version_line = "prog v1.2.3 linux/amd64\n";  // exactly what --version writes
//   root->PersistentFlags().StringVar(&config_path, "config", "./prog.json", "config file path");
//   root->PersistentFlags().BoolP("verbose", 'v', false, "verbose output");
//   root->persistent_pre_run = [](cli::Command& cmd, const auto&) -> base::Result<> {
//     if (cmd.Name() == "help") return {};
//     ... load the configuration; cmd.Flags().Get<cli::FlagType::kBool>("verbose") sees the
//     global flag ...
//   };
//
//   auto get = cli::NewCommand({.use = "get", .short_desc = "Get a thing"});
//   get->Flags().StringVar(&id, "id", "", "thing ID (required)");
//   get->MarkFlagRequired("id");
//   get->Flags().IntVar(&limit, "limit", "at most this many");  // std::optional: set if given
//   get->run = [](cli::Command& cmd, const auto& args) -> base::Result<> {
//     return cmd.Out().Write("...\n");           // write through Out()/Err(), never iostreams
//   };
//   root->AddCommand(std::move(get));
//
// and in main:
//
//   auto r = cli::Execute(*root, {argv + 1, argv + argc}, base::Stdout(), base::Stderr());
//   if (!r) { (void)base::Stderr().Write(r.error().message() + "\n"); return 1; }
//   return 0;
//
// Execute has already reported the error ("Error: ..." and the usage text, or the
// unknown-command lines) by the time it returns; main repeats the bare message.
//
// What Execute does, in order:
//  1. When the root has subcommands and the first argument names none of them, adds `help`,
//     `completion` (with bash, zsh, fish and powershell) and the hidden `__complete` query the
//     completion scripts call.
//  2. Finds the command: walking from the root, the first word that is not a flag or a flag
//     value names the next subcommand. A first word at the root that names none is an
//     unknown command ("unknown command \"x\" for \"prog\"" plus suggestions), unless the
//     root has an `args` rule; below the root, such words are positional arguments.
//  3. Parses the command's flags: its own, plus the persistent flags of its ancestors (a local
//     flag of the same name wins), plus -h/--help, plus --version on a root with a version.
//  4. --help: writes the command's help to Out(). --version (root): writes version_line.
//     A command without a run action writes its help.
//  5. Runs the `args` rule, the nearest persistent_pre_run (from the command up to the root;
//     the completion query skips it), the command's pre_run, the required-flag check, run.
//  Errors from 3 and 5 are reported on Err() as "Error: <message>", the usage text and an
//  empty line, and returned.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "cli/flag.h"

namespace cli {

class Command;

// A hook or run action: the running command and its positional arguments.
using Action = std::function<base::Result<>(Command& cmd, const std::vector<std::string>& args)>;
// A check of positional arguments, run before any hook.
using ArgsRule = Action;

// Accepts no positional arguments ("unknown command \"x\" for \"prog sub\"").
base::Result<> NoArgs(Command& cmd, const std::vector<std::string>& args);
// Accepts exactly n ("accepts 1 arg(s), received 2").
ArgsRule ExactArgs(size_t n);
// Accepts at least n ("requires at least 1 arg(s), only received 0").
ArgsRule MinimumNArgs(size_t n);
// Accepts at most n ("accepts at most 1 arg(s), received 2").
ArgsRule MaximumNArgs(size_t n);

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;                   // "name [args]": the first word is the command's name
  std::vector<std::string> aliases;  // other names that select this command
  std::string short_desc;            // one line, shown in command lists
  std::string long_desc;             // shown at the top of the help (short_desc when empty)
  std::string example;               // shown as written under "Examples:"
  std::string version;               // root only: non-empty adds --version
  std::string version_line;          // what --version writes; "<name> version <version>\n" if empty
  std::string deprecated;            // non-empty: left out of lists and suggestions
  bool hidden = false;               // left out of lists, suggestions and completions
  bool disable_flag_parsing = false;  // all arguments reach run as positional arguments

  ArgsRule args;                 // optional check of positional arguments
  Action persistent_pre_run;     // also runs for every descendant without its own
  Action pre_run;                // before the required-flag check
  Action run;                    // none: the command only shows its help

  // The command's flag set: its local flags and, once it runs, the inherited ones merged in;
  // reads by name (Get, Changed) on the running command see global flags too.
  FlagSet& Flags() { return flags_; }
  // Flags this command passes on to all its descendants.
  FlagSet& PersistentFlags() { return persistent_flags_; }
  // Marks a flag of Flags() as required. Naming a flag that is not there is a programming
  // error and aborts.
  void MarkFlagRequired(std::string_view name);

  // Adds a subcommand and returns it.
  Command& AddCommand(std::unique_ptr<Command> cmd);
  // The subcommands, in the order they were added.
  const std::vector<std::unique_ptr<Command>>& Commands() const { return commands_; }
  // The subcommand called `name` (or with that alias), or nullptr.
  Command* FindSubcommand(std::string_view name) const;
  Command* Parent() const { return parent_; }
  Command& Root();

  // The first word of `use`.
  std::string Name() const;
  // The names from the root down to this command, blank-separated.
  std::string CommandPath() const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasSubCommands() const { return !commands_.empty(); }
  // True when some subcommand is listed in help (IsAvailableCommand).
  bool HasAvailableSubCommands() const;
  // Not hidden, not deprecated, not the help command, and runnable or with listed children.
  bool IsAvailableCommand() const;

  // The use line of the usage text ("prog sub [flags]").
  std::string UseLine();
  // The usage text, ending in a line break.
  std::string UsageString();
  // The help text: the description, a blank line and the usage text.
  std::string HelpString();

  // Where the command writes: the streams given to Execute, standard output and error before.
  base::Output& Out();
  base::Output& Err();

  // What a program shares among the commands of one tree for a run (its flag values, what
  // its hooks loaded): set on the root, reached from every command of the tree. Context<T>
  // must name the type that was set.
  void SetContext(std::shared_ptr<void> context) { context_ = std::move(context); }
  template <class T>
  T& Context() {
    return *static_cast<T*>(Root().context_.get());
  }

 private:
  friend base::Result<> Execute(Command&, const std::vector<std::string>&, base::Output&, base::Output&);
  friend struct Internals;

  FlagSet flags_;
  FlagSet persistent_flags_;
  std::vector<std::unique_ptr<Command>> commands_;
  Command* parent_ = nullptr;
  size_t max_name_len_ = 0;  // over all subcommands, hidden ones included

  std::shared_ptr<void> context_;  // root only

  // Set on the root by Execute.
  base::Output* out_ = nullptr;
  base::Output* err_ = nullptr;
  Command* help_command_ = nullptr;
  Command* query_command_ = nullptr;
  // Flags the framework added to this command (they are unknown while finding the command).
  Flag* help_flag_ = nullptr;
  Flag* version_flag_ = nullptr;
};

// The texts a command is made from, each named where the command is built:
//   cli::NewCommand({.use = "get", .short_desc = "Get a thing", .example = "  prog get"})
struct CommandTexts {
  std::string_view use = {};
  std::string_view short_desc = {};
  std::string_view long_desc = {};
  std::string_view example = {};
};
std::unique_ptr<Command> NewCommand(const CommandTexts& texts);

// Runs the command tree that `root` belongs to, from its root, on `args` (the program name
// left out), writing to out and err. Returns the error that ended the command, already
// reported on err, or success (also for help, --version and an unknown help topic).
base::Result<> Execute(Command& root, const std::vector<std::string>& args, base::Output& out,
                       base::Output& err);

// The completion script for `shell` (bash, zsh, fish or powershell) of the program `name`,
// as "name completion SHELL" writes it.
std::string CompletionScript(std::string_view shell, std::string_view name, bool descriptions);

}  // namespace cli
