/*
 * Pins down how Execute turns a command line into a run: finding the command, parsing flags,
 * checking arguments, calling hooks and run actions, and reporting help, version and errors. The
 * App fixture builds a command tree whose actions add to one list, so a test can compare that list
 * for what ran and in which order, next to the flag variables and the two captured outputs. List,
 * variables and outputs keep their contents from one run to the next, so the loops over cases
 * build a new App each time.
 */
#include <gtest/gtest.h>

#include "base/output.h"
#include "cli/command.h"

namespace cli {
namespace {

using Args = std::vector<std::string>;

// The comma depends on s, not on the position, so empty arguments at the front leave no trace:
// {"", "a"} gives "a".
std::string Join(const Args& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : ",") + a;
  return s;
}

// A tree whose hooks and run actions record what they were called for:
//   app (persistent --config, -v/--verbose, --webhook-url; configuration-like hook)
//     get     --id (required) --limit --all
//     create  --webhook-url (hides the global one) --name, --size (required)
//     group   (no run action; its own persistent hook)
//       sub   (takes exactly one argument)
//     secret  (hidden)
//     old     (deprecated)
struct App {
  // The flags write to the fields below through their addresses and the actions capture this, so
  // an App must stay where it was built.
  std::unique_ptr<Command> root = std::make_unique<Command>();
  // One entry for each recorded hook or run action, in the order they ran, such as "hook:app
  // get[x,y]".
  Args calls;
  // Targets of the flags. webhook belongs to create and global_webhook to the root, though both
  // flags are called --webhook-url.
  std::string config, global_webhook, id, webhook, name;
  int64_t limit = 0, size = 0;
  bool all = false;
  std::string hook_error;  // non-empty: the root hook fails with it
  base::StringOutput out, err;

  // Adds a command whose run action records its path and arguments. The parent owns it; the
  // reference lets the caller add flags or replace the action, as the constructor does for group.
  Command& Add(Command& parent, std::string use, std::string short_desc) {
    auto c = std::make_unique<Command>();
    c->use = std::move(use);
    c->short_desc = std::move(short_desc);
    c->run = [this](Command& cmd, const Args& args) -> base::Result<> {
      calls.push_back("run:" + cmd.CommandPath() + "[" + Join(args) + "]");
      return {};
    };
    return parent.AddCommand(std::move(c));
  }

  App() {
    root->use = "app";
    root->short_desc = "An app";
    // A version is what makes --version exist: with it cleared, the flag is unknown.
    root->version = "v9";
    root->PersistentFlags().StringVar(&config, "config", "app.json", "config file path");
    root->PersistentFlags().BoolP("verbose", 'v', false, "verbose output");
    root->PersistentFlags().StringVar(&global_webhook, "webhook-url", "", "global webhook");
    // Records the call before it may fail, so a test can see that the hook ran even with
    // hook_error set.
    root->persistent_pre_run = [this](Command& cmd, const Args& args) -> base::Result<> {
      calls.push_back("hook:" + cmd.CommandPath() + "[" + Join(args) + "]");
      if (!hook_error.empty()) return base::Fail(hook_error);
      return {};
    };

    Command& get = Add(*root, "get", "Get a thing");
    get.Flags().StringVar(&id, "id", "", "thing ID");
    get.Flags().IntVar(&limit, "limit", 0, "at most this many");
    get.Flags().BoolVar(&all, "all", false, "everything");
    // Has to follow the definition of the flag, since requiring an undefined one aborts.
    get.MarkFlagRequired("id");
    get.pre_run = [this](Command& cmd, const Args&) -> base::Result<> {
      // Changed tells a flag that was given from one left at its default, which the value of limit
      // alone could not do for "--limit=0".
      calls.push_back("pre:" + cmd.CommandPath() + (cmd.Flags().Changed("limit") ? " limit given" : ""));
      return {};
    };

    Command& create = Add(*root, "create", "Create a thing");
    create.Flags().StringVar(&webhook, "webhook-url", "", "webhook for this thing");
    create.Flags().StringVar(&name, "name", "", "name");
    create.Flags().IntVar(&size, "size", 0, "size");
    // Marked with size first, yet the error lists "name" before "size": the order of marking does
    // not show.
    create.MarkFlagRequired("size");
    create.MarkFlagRequired("name");

    Command& group = Add(*root, "group", "A group");
    // Drops the recorder that Add put in, which makes group a pure parent that shows its help when
    // named alone.
    group.run = nullptr;
    group.persistent_pre_run = [this](Command& cmd, const Args&) -> base::Result<> {
      calls.push_back("group-hook:" + cmd.CommandPath());
      return {};
    };
    Add(group, "sub", "A subcommand").args = ExactArgs(1);

    Add(*root, "secret", "Hidden").hidden = true;
    Add(*root, "old", "Old way").deprecated = "use get instead";
  }

  base::Result<> Run(const Args& args) { return Execute(*root, args, out, err); }
  // Walks down the tree one name at a time: "group sub" looks up "group" and then "sub" below it,
  // and an empty path gives the root. Each name must exist, since the pointer is followed without
  // a check.
  Command& Find(std::string_view path) {
    Command* c = root.get();
    size_t start = 0;
    while (start < path.size()) {
      size_t end = path.find(' ', start);
      if (end == std::string_view::npos) end = path.size();
      c = c->FindSubcommand(path.substr(start, end - start));
      // Skips the space. After the last name start becomes size + 1, which ends the loop.
      start = end + 1;
    }
    return *c;
  }
};

TEST(ExecuteTest, RunsTheHooksInOrder) {
  App app;
  // Words and flags are mixed: x and y remain as arguments in their order, while "1" is used up as
  // the value of --id.
  ASSERT_TRUE(app.Run({"get", "x", "--id", "1", "--limit=2", "y"}));
  EXPECT_EQ(app.calls, (Args{"hook:app get[x,y]", "pre:app get limit given", "run:app get[x,y]"}));
  EXPECT_EQ(app.id, "1");
  EXPECT_EQ(app.out.str(), "");
  EXPECT_EQ(app.err.str(), "");
}

TEST(ExecuteTest, OnlyTheNearestPersistentPreRunRuns) {
  App app;
  ASSERT_TRUE(app.Run({"group", "sub", "z"}));
  // The root's hook leaves no entry: the one on group takes its place for the commands below it
  // and does not add to it.
  EXPECT_EQ(app.calls, (Args{"group-hook:app group sub", "run:app group sub[z]"}));
}

TEST(ExecuteTest, GlobalFlagsAreReadableFromTheRunningCommand) {
  App app;
  bool verbose = false;
  // Replaces the recording action; verbose is captured by reference and set during the run below.
  app.Find("get").run = [&](Command& cmd, const Args&) -> base::Result<> {
    verbose = QL_TRY(cmd.Flags().Get<FlagType::kBool>("verbose"));
    EXPECT_EQ(cmd.Flags().Get<FlagType::kString>("config"), "c.json");
    return {};
  };
  // One global flag stands before the command and one after it, and both are read through the
  // flags of get.
  ASSERT_TRUE(app.Run({"--config", "c.json", "get", "--id=1", "-v"}));
  EXPECT_TRUE(verbose);
  EXPECT_EQ(app.config, "c.json");
}

// Which command a command line reaches: the finder skips flags and their values, by the
// flags it knows at each level.
TEST(ExecuteTest, FindsTheCommandPastFlagsAndTheirValues) {
  // In {"--id", "1", "get"} the finder passes over "1" as a value and reaches get; the flags of
  // get then parse --id, which also satisfies the requirement. In {"get", "--id", "group"} the
  // word "group" is likewise the ID, so no argument is left.
  const struct {
    Args args;
    std::string want;  // the recorded run, or "help" when the root's help was shown
  } cases[] = {
      {{"--config", "x", "get", "--id", "1"}, "run:app get[]"},
      {{"-v", "get", "--id=1"}, "run:app get[]"},
      {{"--verbose=true", "get", "--id=1"}, "run:app get[]"},
      {{"--id", "1", "get"}, "run:app get[]"},  // unknown at the root: takes a value there
      {{"", "get", "--id=1"}, "run:app get[]"},  // an empty argument is never a command word
      {{"get", "--id=1", "group"}, "run:app get[group]"},
      {{"get", "--id", "group"}, "run:app get[]"},
      {{"group", "--config", "c", "sub", "z"}, "run:app group sub[z]"},
      {{"group", "-v", "sub", "--", "-z"}, "run:app group sub[-z]"},
      {{"--config", "get"}, "help"},  // a value as the last argument stops the search
      {{"--", "get"}, "help"},        // so does "--"
      {{"--help", "get"}, "help"},    // --help is unknown while finding, so "get" is its value
      {{"-h", "get"}, "help"},
  };
  for (const auto& c : cases) {
    App app;
    auto r = app.Run(c.args);
    ASSERT_TRUE(r) << Join(c.args) << ": " << r.error().message();
    // The root has no run action, so a search that stops there ends in its help, with no hook or
    // action recorded.
    if (c.want == "help") {
      EXPECT_TRUE(app.out.str().starts_with("An app\n\nUsage:\n  app [command]\n")) << Join(c.args);
      EXPECT_TRUE(app.calls.empty()) << Join(c.args);
    } else {
      // Stops the test before back() is called on an empty list, which would be undefined.
      ASSERT_FALSE(app.calls.empty()) << Join(c.args);
      EXPECT_EQ(app.calls.back(), c.want) << Join(c.args);
    }
  }
}

TEST(ExecuteTest, AnUnknownFlagBeforeTheCommandStillFindsIt) {
  App app;
  // Finding and parsing are separate steps. The finder takes "x" for the value of --nope and goes
  // on to get; only parsing rejects the flag, so the usage shown is that of get.
  auto r = app.Run({"--nope", "x", "get", "--id=1"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unknown flag: --nope");
  EXPECT_EQ(app.err.str(), "Error: unknown flag: --nope\n" + app.Find("get").UsageString() + "\n");
}

TEST(ExecuteTest, ReportsAnUnknownCommandAtTheRoot) {
  App app;
  // -v is a bool and takes no value, so "frob" is the first command word. This error brings a
  // short hint instead of the usage text.
  auto r = app.Run({"-v", "frob", "--id", "1"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unknown command \"frob\" for \"app\"");
  EXPECT_EQ(app.err.str(), "Error: unknown command \"frob\" for \"app\"\nRun 'app --help' for usage.\n");
  EXPECT_EQ(app.out.str(), "");
  EXPECT_TRUE(app.calls.empty());
}

TEST(ExecuteTest, SuggestsCloseCommandNames) {
  // Both distance and prefix count: "grp" becomes "group" with two insertions and "get" with two
  // replaced letters, while "c" is many edits away from "create" but begins it.
  const struct {
    std::string typed;
    std::string suggestions;
  } cases[] = {
      {"gett", "\n\nDid you mean this?\n\tget\n"},
      {"GET", "\n\nDid you mean this?\n\tget\n"},                 // case does not matter
      {"c", "\n\nDid you mean this?\n\tcompletion\n\tcreate\n"},  // prefixes, sorted
      {"grp", "\n\nDid you mean this?\n\tget\n\tgroup\n"},        // "get" is two edits away
      {"hlep", ""},                                                // help is never suggested
      {"secre", ""},                                               // nor hidden commands
      {"ol", ""},                                                  // nor deprecated ones
      {"xyzzy", ""},
  };
  for (const auto& c : cases) {
    App app;
    auto r = app.Run({c.typed});
    ASSERT_FALSE(r) << c.typed;
    // The suggestions are part of the error itself, so the caller of Execute gets them too and not
    // only the reader of err.
    const std::string message = "unknown command \"" + c.typed + "\" for \"app\"" + c.suggestions;
    EXPECT_EQ(r.error().message(), message);
    EXPECT_EQ(app.err.str(), "Error: " + message + "\nRun 'app --help' for usage.\n");
  }
}

TEST(ExecuteTest, ExtraWordsOnASubcommandArePositional) {
  App app;
  // At the root an unknown word is an error, but once get is found, a word that names no command
  // is an argument.
  ASSERT_TRUE(app.Run({"get", "frob", "--id=1"}));
  EXPECT_EQ(app.calls.back(), "run:app get[frob]");
}

TEST(ExecuteTest, HelpWinsOverEverythingElse) {
  // Two of these name get without its required --id and still succeed, because help is dealt with
  // before that check. In "-vh" the help shorthand comes after a bool in the same cluster.
  for (const Args& args : {Args{"get", "--help"}, Args{"get", "-h", "--limit=3"}, Args{"get", "--id", "1", "-vh"},
                           Args{"help", "get"}, Args{"help", "get", "extra", "words"}}) {
    App app;
    ASSERT_TRUE(app.Run(args)) << Join(args);
    EXPECT_EQ(app.out.str(), app.Find("get").HelpString()) << Join(args);
    EXPECT_TRUE(app.out.str().starts_with("Get a thing\n\nUsage:\n  app get [flags]\n"));
    EXPECT_EQ(app.err.str(), "");
    // The --help flag is handled before the hooks, so it leaves no entry at all.
    EXPECT_EQ(app.calls.size(), args[0] == "help" ? 1u : 0u) << Join(args);  // help runs the hook
  }
}

TEST(ExecuteTest, AFlagErrorIsReportedEvenWithHelp) {
  // The bad value is reported in both orders, so finding -h first does not end the parsing, and no
  // help is written.
  for (const Args& args : {Args{"get", "--limit=x", "-h"}, Args{"get", "-h", "--limit=x"}}) {
    App app;
    auto r = app.Run(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              R"(invalid argument "x" for "--limit" flag: strconv.ParseInt: parsing "x": invalid syntax)");
    EXPECT_EQ(app.out.str(), "");
  }
}

TEST(ExecuteTest, VersionOnTheRootOnly) {
  {
    App app;
    ASSERT_TRUE(app.Run({"--version"}));
    EXPECT_EQ(app.out.str(), "app version v9\n");
    EXPECT_TRUE(app.calls.empty());
  }
  {
    App app;
    // Replaces the whole default text, so it brings its own newline. The word "extra" is not
    // reported as an unknown command here, because the version comes first.
    app.root->version_line = "app/v9 Linux/x86_64 gcc 12\n";
    ASSERT_TRUE(app.Run({"-v", "--version", "extra"}));
    EXPECT_EQ(app.out.str(), "app/v9 Linux/x86_64 gcc 12\n");
  }
  {
    App app;
    // Help wins over the version even when it is given last.
    ASSERT_TRUE(app.Run({"--version", "--help"}));
    EXPECT_TRUE(app.out.str().starts_with("An app\n\nUsage:"));
  }
  {
    App app;
    // The flag is not passed down to subcommands; --id is given, so nothing else is wrong with
    // this line.
    auto r = app.Run({"get", "--id=1", "--version"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unknown flag: --version");
    EXPECT_TRUE(app.calls.empty());
  }
  {
    App app;
    app.root->version.clear();
    auto r = app.Run({"--version"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unknown flag: --version");
  }
}

TEST(ExecuteTest, ACommandWithoutRunActionShowsItsHelp) {
  App app;
  ASSERT_TRUE(app.Run({}));
  EXPECT_EQ(app.out.str(), app.root->HelpString());
  // The buffer still holds the root's help, which would otherwise stand before that of group.
  app.out.clear();
  ASSERT_TRUE(app.Run({"group", "-v"}));
  EXPECT_EQ(app.out.str(), app.Find("group").HelpString());
  EXPECT_TRUE(app.calls.empty());  // no hook: nothing runs
}

TEST(ExecuteTest, ReportsErrorsWithTheUsageText) {
  App app;
  app.Find("get").run = [](Command&, const Args&) -> base::Result<> {
    return base::FailWrap("get failed", base::Error("boom"));
  };
  // The required --id must be there, or the run would end before reaching the failing action.
  auto r = app.Run({"get", "--id=1"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "get failed: boom");
  ASSERT_NE(r.error().cause(), nullptr);  // the error comes back as it was made
  // A failure of the run action gets the same report as a wrong flag: the message and then the
  // usage of the command, both on err.
  EXPECT_EQ(app.err.str(), "Error: get failed: boom\n" + app.Find("get").UsageString() + "\n");
  EXPECT_EQ(app.out.str(), "");
}

TEST(ExecuteTest, RequiredFlagsAreCheckedAfterTheHooks) {
  {
    App app;
    auto r = app.Run({"create"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "required flag(s) \"name\", \"size\" not set");
    // The hook has an entry and the run action has none, so the check stands between the two.
    EXPECT_EQ(app.calls, (Args{"hook:app create[]"}));
  }
  {
    App app;
    auto r = app.Run({"create", "--name", ""});  // given, even empty, counts
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "required flag(s) \"size\" not set");
  }
  {
    App app;
    // The required flags are missing here as well, but the hook fails first and its error is the
    // one reported.
    app.hook_error = "failed to load configuration: no key";
    auto r = app.Run({"create"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to load configuration: no key");
    EXPECT_EQ(app.err.str(), "Error: failed to load configuration: no key\n" + app.Find("create").UsageString() + "\n");
  }
}

TEST(ExecuteTest, RequiringAnUndefinedFlagAborts) {
  // EXPECT_DEATH runs the block in a child process, so the abort does not end the test program,
  // and looks for the text in what the child wrote to stderr.
  EXPECT_DEATH(
      {
        Command c;
        c.Flags().String("id", "", "");
        c.MarkFlagRequired("ids");
      },
      "required flag not defined: ids");
}

TEST(ExecuteTest, ArgumentRulesRunBeforeTheHooks) {
  App app;
  // sub accepts exactly one argument. The hook of group leaves no entry, so the count is checked
  // before it.
  auto r = app.Run({"group", "sub", "a", "b"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "accepts 1 arg(s), received 2");
  EXPECT_TRUE(app.calls.empty());
  EXPECT_EQ(app.err.str(), "Error: accepts 1 arg(s), received 2\n" + app.Find("group sub").UsageString() + "\n");
}

TEST(ExecuteTest, ALocalFlagHidesTheGlobalOneOfTheSameName) {
  // The flag stands once after the command and once before it. Both set create's own variable,
  // because the flags are parsed by the command that was found, not by the root that comes first
  // on the line.
  for (const Args& args : {Args{"create", "--webhook-url", "w", "--name=n", "--size=1"},
                           Args{"--webhook-url", "w", "create", "--name=n", "--size=1"}}) {
    App app;
    ASSERT_TRUE(app.Run(args)) << Join(args);
    EXPECT_EQ(app.webhook, "w");
    EXPECT_EQ(app.global_webhook, "");
    EXPECT_TRUE(app.Find("create").Flags().Changed("webhook-url"));
  }
  App app;
  // get has no flag of this name, so the same words set the root's variable.
  ASSERT_TRUE(app.Run({"get", "--webhook-url", "g", "--id=1"}));
  EXPECT_EQ(app.global_webhook, "g");
  EXPECT_EQ(app.webhook, "");
}

TEST(ExecuteTest, TheHelpCommand) {
  {
    App app;
    ASSERT_TRUE(app.Run({"help"}));
    EXPECT_EQ(app.out.str(), app.root->HelpString());
    EXPECT_NE(app.out.str().find("  -h, --help "), std::string::npos);  // shown although the root did not run
    EXPECT_NE(app.out.str().find("      --version "), std::string::npos);
    EXPECT_EQ(app.calls, (Args{"hook:app help[]"}));  // an ordinary command: the hook decides
  }
  {
    App app;
    ASSERT_TRUE(app.Run({"help", "group", "sub"}));
    EXPECT_EQ(app.out.str(), app.Find("group sub").HelpString());
  }
  {
    App app;
    // help is a command like the others and can explain itself; its text contains the name of the
    // program.
    ASSERT_TRUE(app.Run({"help", "help"}));
    EXPECT_TRUE(app.out.str().starts_with(
        "Help provides help for any command in the application.\n"
        "Simply type app help [path to command] for full details.\n\n"
        "Usage:\n  app help [command] [flags]\n"));
  }
}

TEST(ExecuteTest, AnUnknownHelpTopicIsNoError) {
  // A word is quoted in backquotes as it stands, even with a tab inside. A backquote, a line break
  // or a byte that is not valid UTF-8 calls for double quotes, with escapes where needed.
  const struct {
    Args words;
    std::string topic;
  } cases[] = {
      {{"nope"}, "[`nope`]"},
      {{"nope", "more"}, "[`nope` `more`]"},
      {{"a`b", "tab\there"}, "[\"a`b\" `tab\there`]"},
      {{"line\nbreak", "\xff"}, R"(["line\nbreak" "\xff"])"},
  };
  for (const auto& c : cases) {
    App app;
    Args args = {"help"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    // The run succeeds although the notice and the usage go to err and out stays empty.
    ASSERT_TRUE(app.Run(args));
    EXPECT_EQ(app.out.str(), "");
    // The root's usage as its own help shows it, with its help flag.
    EXPECT_EQ(app.err.str(), "Unknown help topic " + c.topic + "\n" + app.root->UsageString());
    EXPECT_NE(app.err.str().find("-h, --help"), std::string::npos);
    EXPECT_NE(app.err.str().find("--version"), std::string::npos);
  }
}

TEST(ExecuteTest, CompletionQueriesSkipTheHooks) {
  App app;
  // With this set, a command that ran the hook would fail, so the success of the query shows that
  // it was skipped.
  app.hook_error = "no configuration";
  ASSERT_TRUE(app.Run({"__complete", "ge"}));
  EXPECT_EQ(app.out.str(), "get\tGet a thing\n:1\n");
  EXPECT_TRUE(app.calls.empty());

  App scripts;
  scripts.hook_error = "no configuration";
  auto r = scripts.Run({"completion", "bash"});  // the script commands are ordinary ones
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no configuration");
  EXPECT_EQ(scripts.out.str(), "");
}

TEST(ExecuteTest, CompletionAloneShowsItsHelp) {
  App app;
  app.hook_error = "no configuration";
  // completion has no run action, so its help is shown before the failing hook has its turn.
  ASSERT_TRUE(app.Run({"completion"}));
  EXPECT_TRUE(app.out.str().starts_with("Generate a script that lets your shell complete"));
  EXPECT_NE(app.out.str().find("\n  bash        Generate the autocompletion script for bash\n"), std::string::npos);
}

TEST(ExecuteTest, DeprecatedCommandsStillRunWithANotice) {
  App app;
  ASSERT_TRUE(app.Run({"old"}));
  // The notice goes to err, so it does not mix with the output of the command.
  EXPECT_EQ(app.err.str(), "Command \"old\" is deprecated, use get instead\n");
  EXPECT_EQ(app.calls.back(), "run:app old[]");
}

TEST(ExecuteTest, ARootWithoutSubcommandsTakesWords) {
  Command root;
  root.use = "solo";
  Args seen;
  root.run = [&](Command& cmd, const Args& args) -> base::Result<> {
    seen = args;
    return cmd.Out().Write("ran\n");
  };
  base::StringOutput out, err;
  // AddDefaultCommands adds nothing to a root without subcommands, so both words, elsewhere names
  // of commands, arrive as plain arguments.
  ASSERT_TRUE(Execute(root, {"help", "completion"}, out, err));
  EXPECT_EQ(seen, (Args{"help", "completion"}));
  EXPECT_EQ(out.str(), "ran\n");
  EXPECT_TRUE(root.Commands().empty());
}

TEST(ExecuteTest, WritesGoWhereExecuteWasTold) {
  App app;
  // Out() and Err() of the command lead to the two buffers that were given to Execute, each to its
  // own.
  app.Find("get").run = [](Command& cmd, const Args&) -> base::Result<> {
    QL_TRY_VOID(cmd.Out().Write("result\n"));
    return cmd.Err().Write("note\n");
  };
  ASSERT_TRUE(app.Run({"get", "--id=1"}));
  EXPECT_EQ(app.out.str(), "result\n");
  EXPECT_EQ(app.err.str(), "note\n");
}

}  // namespace
}  // namespace cli
