// Help and usage texts.

#include <algorithm>

#include "cli/internal.h"

namespace cli {
namespace {

// Strips spaces and the characters from tab to carriage return, at the end only; an all-blank
// string becomes empty.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.pop_back();
  return s;
}

}  // namespace

void Internals::ListedFlags(Command& c, FlagSet& local, FlagSet& inherited) {
  MergePersistentFlags(c);
  const FlagSet parents = ParentPersistentFlags(c);
  auto add = [&](const std::shared_ptr<Flag>& f) {
    // Compares pointers, not names. Merging puts the inherited Flag object itself into c.Flags(),
    // and that one is skipped; a local flag of the same name is another object and is kept.
    if (parents.Lookup(f->Name()) != f.get()) local.AddFlag(f);
  };
  for (const auto& f : c.Flags().All()) add(f);
  for (const auto& f : c.PersistentFlags().All()) add(f);
  for (const auto& f : parents.All())
    if (local.Lookup(f->Name()) == nullptr) inherited.AddFlag(f);
}

std::string Command::UseLine() {
  // Without the merge, a command that only inherits flags would miss its "[flags]".
  Internals::MergePersistentFlags(*this);
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  if (flags_.HasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::UsageString() {
  FlagSet local, inherited;
  // Comes before HasAvailableFlags below, which decides whether each flag section is printed at
  // all.
  Internals::ListedFlags(*this, local, inherited);
  const bool listed_children = HasAvailableSubCommands();

  std::string s = "Usage:";
  if (Runnable()) s += "\n  " + UseLine();
  if (listed_children) s += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (const auto& a : aliases) s += ", " + a;
  }
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (listed_children) {
    std::vector<const Command*> sorted;
    for (const auto& c : commands_) sorted.push_back(c.get());
    // Sorts a list of pointers, so the command's own order of children is untouched.
    std::sort(sorted.begin(), sorted.end(),
              [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    // Names are padded to at least 11 columns, or to max_name_len_ if that is larger.
    const size_t pad = std::max<size_t>(11, max_name_len_);
    s += "\n\nAvailable Commands:";
    for (const Command* c : sorted) {
      // The help command is let through even when it does not count as available.
      if (!c->IsAvailableCommand() && !Internals::IsHelpCommand(*c)) continue;
      std::string name = c->Name();
      name.resize(std::max(pad, name.size()), ' ');
      s += "\n  " + name + " " + c->short_desc;
    }
  }
  // FlagUsages text is trimmed so that the next section's "\n\n" leaves exactly one blank line.
  if (local.HasAvailableFlags()) s += "\n\nFlags:\n" + TrimRight(local.FlagUsages());
  if (inherited.HasAvailableFlags()) s += "\n\nGlobal Flags:\n" + TrimRight(inherited.FlagUsages());
  if (listed_children) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  s += "\n";
  return s;
}

std::string Command::HelpString() {
  std::string s;
  const std::string& description = long_desc.empty() ? short_desc : long_desc;
  if (!description.empty()) s = TrimRight(description) + "\n\n";
  // A command that neither runs nor has children prints its description alone.
  if (Runnable() || HasSubCommands()) s += UsageString();
  return s;
}

}  // namespace cli
