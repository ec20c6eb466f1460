// Finding the command a command line names, the flags each command sees, and suggestions.

#include <algorithm>

#include "base/ascii.h"
#include "base/quote.h"
#include "cli/internal.h"

namespace cli {
namespace {

// A flag the command line at this level treats as taking no value. The framework's own
// --help and --version count as unknown here: they are added only to the command found.
bool IsBool(const Flag* f, const Flag* help, const Flag* version) {
  // A null `f`, meaning an unknown flag, yields false, so callers assume that an unknown flag is
  // followed by a value.
  return f != nullptr && f != help && f != version && f->Type() == FlagType::kBool;
}

// Edit distance (insertions, deletions, substitutions) between two byte strings.
size_t Distance(std::string_view a, std::string_view b) {
  // Keeps one row of the distance table: after step i, row[j] is the distance between the first i
  // bytes of `a` and the first j bytes of `b`.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // row[j] still holds the previous row, row[j - 1] is already the current one, and `diagonal`
      // is the previous row's j - 1 entry. For "ad" and "add" the rows run 0 1 2 3, then 1 0 1 2,
      // then 2 1 0 1, giving 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// Walks from the nearest parent to the root. AddFlag skips names already present, so the nearest
// definition wins.
FlagSet Internals::ParentPersistentFlags(const Command& c) {
  FlagSet inherited;
  for (const Command* p = c.parent_; p != nullptr; p = p->parent_)
    for (const auto& f : p->persistent_flags_.All()) inherited.AddFlag(f);
  return inherited;
}

// A flag already in `c.flags_` beats a persistent one of the same name. Repeating the merge adds
// nothing, so WordPositions can run it on each call.
void Internals::MergePersistentFlags(Command& c) {
  for (const auto& f : c.persistent_flags_.All()) c.flags_.AddFlag(f);
  for (const Command* p = c.parent_; p != nullptr; p = p->parent_)
    for (const auto& f : p->persistent_flags_.All()) c.flags_.AddFlag(f);
}

void Internals::AddDefaultFlags(Command& c) {
  MergePersistentFlags(c);
  FlagSet& flags = c.flags_;
  // Needs the merge above, so that an inherited "help" or 'h' is seen. A help flag defined by the
  // program leaves `help_flag_` untouched.
  if (flags.Lookup("help") == nullptr) {
    const std::string name = c.Name();
    // Falls back to no shorthand when 'h' is taken, because defining it twice would abort.
    const char shorthand = flags.ShorthandLookup('h') == nullptr ? 'h' : '\0';
    flags.BoolP("help", shorthand, false, "help for " + (name.empty() ? "this command" : name));
    c.help_flag_ = flags.Lookup("help");
  }
  if (c.parent_ == nullptr && !c.version.empty() && flags.Lookup("version") == nullptr) {
    const char shorthand = flags.ShorthandLookup('v') == nullptr ? 'v' : '\0';
    flags.BoolP("version", shorthand, false, "version for " + c.Name());
    c.version_flag_ = flags.Lookup("version");
  }
}

// Returns indexes rather than the words, so that Find can erase exactly the matched one.
std::vector<size_t> Internals::WordPositions(const std::vector<std::string>& args, Command& c) {
  MergePersistentFlags(c);
  const FlagSet& flags = c.flags_;
  std::vector<size_t> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    bool takes_value = false;
    if (s.starts_with("--") && s.find('=') == std::string::npos) {
      takes_value = !IsBool(flags.Lookup(std::string_view(s).substr(2)), c.help_flag_, c.version_flag_);
    } else if (s.size() == 2 && s[0] == '-' && s[1] != '=') {
      takes_value = !IsBool(flags.ShorthandLookup(s[1]), c.help_flag_, c.version_flag_);
    } else if (!s.empty() && s[0] != '-') {
      words.push_back(i);
      continue;
    }
    if (takes_value) {
      // With {"--out", "f"} one argument remains and no word can follow. With {"--out", "f",
      // "run"} two remain, so "f" is skipped and "run" is examined next.
      if (args.size() - i - 1 <= 1) break;  // the value is the last argument, if any
      ++i;
    }
  }
  return words;
}

base::Result<Internals::Found> Internals::Find(Command& root, const std::vector<std::string>& args) {
  Found found{&root, args};
  for (;;) {
    // Recomputed at each level, since the deeper command may know flags that its parent does not.
    const auto words = WordPositions(found.args, *found.cmd);
    if (words.empty()) break;
    Command* next = found.cmd->FindSubcommand(found.args[words[0]]);
    if (next == nullptr) break;
    // Only the command word goes; flags before it stay for the command found.
    found.args.erase(found.args.begin() + static_cast<std::ptrdiff_t>(words[0]));
    found.cmd = next;
  }
  Command& c = *found.cmd;
  // Leftover words are an error only for a root that has subcommands and no `args` of its own.
  if (c.parent_ == nullptr && !c.args && c.HasSubCommands()) {
    const auto words = WordPositions(found.args, c);
    if (!words.empty()) {
      const std::string& word = found.args[words[0]];
      return base::Fail("unknown command " + base::Quote(word) + " for " + base::Quote(c.CommandPath()) +
                        Suggestions(c, word));
    }
  }
  return found;
}

std::string Internals::Suggestions(const Command& c, std::string_view typed) {
  const std::string want = base::LowerASCII(typed);
  std::vector<std::string> names;
  for (const auto& sub : c.Commands()) {
    if (!sub->IsAvailableCommand()) continue;
    const std::string name = base::LowerASCII(sub->Name());
    // "stauts" is two substitutions from "status" and matches; "ver" is four edits from "version"
    // but matches as a prefix.
    if (Distance(want, name) <= 2 || name.starts_with(want)) names.push_back(sub->Name());
  }
  if (names.empty()) return "";
  std::sort(names.begin(), names.end());
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& n : names) out += "\t" + n + "\n";
  return out;
}

}  // namespace cli
