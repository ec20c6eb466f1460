// The commands every program with subcommands gets: help (help_command.cpp), completion with
// one subcommand per shell, and the hidden query that the completion scripts call.
//
// The query protocol: `prog __complete <words before the cursor...> <word being completed>`
// prints one candidate per line ("value" or "value<TAB>description"), then a last line
// ":<directive>". Directive bit 1: no file-name completion when there is no candidate.

#include <algorithm>

#include "cli/internal.h"

namespace cli {
namespace {

constexpr std::string_view kQueryName = "__complete";
// A bit of the directive, which the last line prints in decimal: ":1" with it, ":0" without.
constexpr unsigned kNoFiles = 1;

struct Candidate {
  std::string value;
  std::string description;
};

// The first line of a help text, tabs made blanks, so a description fits on one line.
std::string OneLine(std::string_view text) {
  // With no newline, find gives npos and substr then takes the whole text.
  std::string s(text.substr(0, text.find('\n')));
  std::replace(s.begin(), s.end(), '\t', ' ');
  return s;
}

// Sorts pointers to the children and leaves Commands() in its own order. The pointers hold only
// while c keeps those children.
std::vector<const Command*> SortedChildren(const Command& c) {
  std::vector<const Command*> sorted;
  for (const auto& sub : c.Commands()) sorted.push_back(sub.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return sorted;
}

// Appends the children whose name starts with prefix to out, sorted by name; an empty prefix
// matches each of them.
void AddSubcommands(const Command& c, std::string_view prefix, std::vector<Candidate>& out) {
  for (const Command* sub : SortedChildren(c)) {
    // The second test lets the help command in even where IsAvailableCommand turns it down.
    if (!sub->IsAvailableCommand() && !Internals::IsHelpCommand(*sub)) continue;
    if (sub->Name().starts_with(prefix)) out.push_back({sub->Name(), OneLine(sub->short_desc)});
  }
}

// Offers the long form of each flag and then its shorthand, ordered by long name. It sees only
// what c.Flags() holds at this moment, so the default flags must have been added before.
void AddFlags(Command& c, std::string_view prefix, std::vector<Candidate>& out) {
  std::vector<const Flag*> flags;
  for (const auto& f : c.Flags().All())
    if (!f->Hidden()) flags.push_back(f.get());
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  for (const Flag* f : flags) {
    const std::string long_form = "--" + f->Name();
    if (long_form.starts_with(prefix)) out.push_back({long_form, OneLine(f->Usage())});
    // A flag without a shorthand has '\0' here. A word such as "--p" can only become a long form,
    // while "-" matches both.
    if (f->Shorthand() != '\0' && !prefix.starts_with("--")) {
      const std::string short_form = std::string("-") + f->Shorthand();
      if (short_form.starts_with(prefix)) out.push_back({short_form, OneLine(f->Usage())});
    }
  }
}

// True when the last argument is a flag whose value is the word being completed.
bool AwaitsValue(Command& c, const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& last = args.back();
  // A lone "-" is no flag, and a word with '=', such as "--port=80", already carries its value.
  if (last.size() < 2 || last[0] != '-' || last.find('=') != std::string::npos) return false;
  if (last[1] == '-') {
    const Flag* f = c.Flags().Lookup(std::string_view(last).substr(2));
    return f != nullptr && f->Type() != FlagType::kBool;
  }
  // Walks a cluster of shorthands up to the first one that is not a bool. In "-vp" that is 'p' at
  // index 2, the last of 3 characters, so the next word is its value; in "-p8" it is at index 1
  // and "8" is already the value.
  for (size_t i = 1; i < last.size(); ++i) {
    const Flag* f = c.Flags().ShorthandLookup(last[i]);
    if (f == nullptr) return false;
    if (f->Type() != FlagType::kBool) return i == last.size() - 1;  // else the value is attached
  }
  // Only bool shorthands were found, and they take no word after them.
  return false;
}

// Splits off the word being completed, finds the command that the words before it reach, and
// offers either flags or subcommands of that command. An unknown command is not an error of the
// query: the directive line is still printed, and the result is that of the write.
base::Result<> RunQuery(Command& query, const std::vector<std::string>& args) {
  Command& root = query.Root();
  std::vector<std::string> words = args;
  std::string current;
  // With no words at all, current stays empty and the query is for a first word at the root.
  if (!words.empty()) {
    current = words.back();
    words.pop_back();
  }

  std::vector<Candidate> candidates;
  // Stays 0 unless a branch below rules file names out, so a command without subcommands leaves
  // its arguments to the shell.
  unsigned directive = 0;
  if (auto found = Internals::Find(root, words); !found) {
    directive = kNoFiles;  // an unknown command: nothing sensible to offer
  } else {
    Command& c = *found->cmd;
    // Must come before AwaitsValue and AddFlags, which look flags up in c.Flags(); this is how
    // --help gets among the candidates.
    Internals::AddDefaultFlags(c);
    const auto& rest = found->args;
    // After "--" a word is an argument even if it begins with '-', so both flag branches below are
    // skipped.
    const bool flags_ended = std::find(rest.begin(), rest.end(), "--") != rest.end();
    // Tested before the '-' prefix: in "serve --port --" the last word is the value of --port, not
    // the start of a flag.
    if (!flags_ended && AwaitsValue(c, rest)) {
      // A flag value: we know nothing about it; file names are a fair guess.
    } else if (!flags_ended && current.starts_with("-")) {
      // In "--profile=x" the word has reached its value, so no flag is offered and the directive
      // stays 0.
      if (current.find('=') == std::string::npos) {
        AddFlags(c, current, candidates);
        directive = kNoFiles;
      }
    } else if (Internals::IsHelpCommand(c)) {
      // `help <path>` completes the command path.
      std::vector<std::string> path;
      for (size_t i : Internals::WordPositions(rest, c)) path.push_back(rest[i]);
      auto target = Internals::Find(root, path);
      // Words left over mean that part of the path named no subcommand, so offering children of
      // the last command found would mislead.
      if (target && Internals::WordPositions(target->args, *target->cmd).empty())
        AddSubcommands(*target->cmd, current, candidates);
      directive = kNoFiles;
    } else if (c.HasAvailableSubCommands()) {
      // After a word that names no subcommand, only a runnable parent takes arguments.
      const bool first_word = Internals::WordPositions(rest, c).empty();
      if (first_word) AddSubcommands(c, current, candidates);
      if (first_word || !c.Runnable()) directive = kNoFiles;
    }
  }

  std::string out;
  // The tab is written only with a description, so a bare value gets no trailing tab.
  for (const auto& cand : candidates) {
    out += cand.value;
    if (!cand.description.empty()) out += "\t" + cand.description;
    out += "\n";
  }
  out += ":" + std::to_string(directive) + "\n";
  return query.Out().Write(out);
}

struct Shell {
  std::string_view name;
  std::string setup;  // how to load the script, for the long description
};

// Builds the completion command with one subcommand per entry of shells and hands it to the
// caller, who attaches it. The parent has no run action, so naming it alone shows its help. The
// help texts take the program's name from root now, whereas the script takes it when the
// subcommand runs.
std::unique_ptr<Command> NewCompletionCommand(const Command& root) {
  const std::string prog = root.Name();
  auto completion = std::make_unique<Command>();
  completion->use = "completion";
  completion->short_desc = "Generate the autocompletion script for the specified shell";
  completion->long_desc = "Generate a script that lets your shell complete the commands and flags of " + prog +
                          ".\nEach shell has its own subcommand; its help tells how to load the script.\n";
  completion->args = NoArgs;

  const std::string once = "\n\nTo load completions in your current shell session:\n\n\t";
  const Shell shells[] = {
      {"bash",
       "The script uses the helpers of the bash-completion package when they are loaded\n"
       "and works without them too." +
           once + "source <(" + prog + " completion bash)\n\n" +
           "To load completions for every new session, execute once:\n\n\t" + prog + " completion bash > " +
           "~/.local/share/bash-completion/completions/" + prog + "\n"},
      {"zsh",
       "The completion system must be enabled; if it is not, put this in ~/.zshrc:\n\n"
       "\tautoload -U compinit; compinit" +
           once + "source <(" + prog + " completion zsh)\n\n" +
           "To load completions for every new session, save the script as _" + prog +
           " in a folder of\nyour fpath, for example:\n\n\t" + prog + " completion zsh > \"${fpath[1]}/_" +
           prog + "\"\n"},
      {"fish", "Fish needs no setup." + once + prog + " completion fish | source\n\n" +
                   "To load completions for every new session, execute once:\n\n\t" + prog +
                   " completion fish > ~/.config/fish/completions/" + prog + ".fish\n"},
      {"powershell", "Needs PowerShell 5 or newer." + once + prog +
                         " completion powershell | Out-String | Invoke-Expression\n\n" +
                         "To load completions for every new session, add that line to your PowerShell\n"
                         "profile.\n"},
  };
  for (const Shell& shell : shells) {
    auto sub = std::make_unique<Command>();
    sub->use = std::string(shell.name);
    sub->short_desc = "Generate the autocompletion script for " + std::string(shell.name);
    sub->long_desc = "Generate the autocompletion script for the " + std::string(shell.name) + " shell.\n\n" +
                     shell.setup + "\nYou will need to start a new shell for the setup to take effect.\n";
    sub->args = NoArgs;
    sub->Flags().Bool("no-descriptions", false, "disable completion descriptions");
    // The lambda keeps its own copy of the name, because shell refers into a local array that is
    // gone when the command runs.
    sub->run = [shell = std::string(shell.name)](Command& cmd,
                                                 const std::vector<std::string>&) -> base::Result<> {
      const bool descriptions = !cmd.Flags().Get<FlagType::kBool>("no-descriptions").value_or(false);
      return cmd.Out().Write(CompletionScript(shell, cmd.Root().Name(), descriptions));
    };
    completion->AddCommand(std::move(sub));
  }
  return completion;
}

}  // namespace

// Compares addresses, not names, so a command that the program itself calls "__complete" is not
// taken for the query.
bool Internals::IsQueryCommand(const Command& c) {
  return c.parent_ != nullptr && c.parent_->query_command_ == &c;
}

// Adds each command only where the root has none of that name, so a program's own help or
// completion stays in place and a second call adds no duplicates. A root without subcommands gets
// none of them, which lets it take "help" as a plain word.
void Internals::AddDefaultCommands(Command& root) {
  if (!root.HasSubCommands()) return;
  if (root.help_command_ == nullptr && root.FindSubcommand("help") == nullptr)
    root.help_command_ = &root.AddCommand(Internals::NewHelpCommand(root));
  if (root.FindSubcommand("completion") == nullptr) root.AddCommand(NewCompletionCommand(root));
  if (root.query_command_ == nullptr && root.FindSubcommand(kQueryName) == nullptr) {
    auto query = std::make_unique<Command>();
    query->use = std::string(kQueryName) + " [words...] <word being completed>";
    query->short_desc = "Print the completion candidates for a partial command line";
    query->hidden = true;
    // The words hold flags meant for other commands, such as "serve --port"; they must reach
    // RunQuery as typed instead of being parsed as flags of the query.
    query->disable_flag_parsing = true;
    query->run = RunQuery;
    // The root owns the command; this pointer is what IsQueryCommand compares with.
    root.query_command_ = &root.AddCommand(std::move(query));
  }
}

}  // namespace cli
