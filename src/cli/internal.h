#pragma once

// Pieces of the framework shared between its files; not for programs built on it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace cli {

struct Internals {
  // Adds the persistent flags of `c` and of its ancestors (nearest first) to c.Flags(),
  // skipping names it already has: a local flag hides an inherited one of the same name.
  static void MergePersistentFlags(Command& c);
  // Merges, then adds --help (-h when free) and, on a root with a version, --version (-v when
  // free) unless flags of those names exist.
  static void AddDefaultFlags(Command& c);
  // The persistent flags `c` inherits, nearest ancestor first.
  static FlagSet ParentPersistentFlags(const Command& c);

  // The flags help lists under "Flags:" (the command's own, persistent ones included, and
  // those hiding an inherited flag of the same name) and under "Global Flags:" (the rest of
  // what it inherits). Merges the persistent flags first.
  static void ListedFlags(Command& c, FlagSet& local, FlagSet& inherited);

  // Positions of the words in `args` that are neither flags nor flag values, by the rule used
  // to find commands: "--" ends the scan; "--name" (no "=") of a flag that is not boolean, or
  // unknown, and "-x" of such a shorthand skip the next argument, or end the scan when at most
  // one argument follows; other arguments starting with "-" and empty ones are skipped.
  static std::vector<size_t> WordPositions(const std::vector<std::string>& args, Command& c);

  struct Found {
    Command* cmd;
    std::vector<std::string> args;  // what remains once the command words are taken out
  };
  // Finds the command that `args` name, walking from `root`. Fails with "unknown command"
  // when a word remains at the root that names no subcommand.
  static base::Result<Found> Find(Command& root, const std::vector<std::string>& args);
  // "\n\nDid you mean this?\n\t<name>\n..." for the subcommands of `c` close to `typed`, or "".
  static std::string Suggestions(const Command& c, std::string_view typed);

  // The help command of the program whose root is `root`.
  static std::unique_ptr<Command> NewHelpCommand(const Command& root);
  // Adds help, completion and the completion query to a root that has subcommands.
  static void AddDefaultCommands(Command& root);
  static bool IsHelpCommand(const Command& c);
  static bool IsQueryCommand(const Command& c);
};

}  // namespace cli
