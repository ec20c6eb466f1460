/*
 * Runs whole command lines through Execute on a small command tree and compares what the
 * completion query and the shell scripts write. Each query or script starts from a fresh tree, so
 * no parsed flag carries over to the next. The root's hook fails on purpose: queries must succeed
 * in spite of it, while the script tests take it off first, since they run ordinary commands.
 * Expected query output ends in the directive line, ":1" to rule out file names or ":0" to leave
 * them to the shell.
 */
#include <gtest/gtest.h>

#include "base/output.h"
#include "cli/command.h"

namespace cli {
namespace {

base::Result<> Nothing(Command&, const std::vector<std::string>&) { return {}; }

// my-app (--config, -v/--verbose, --webhook-url)
//   serve  -p/--port, --profile, --secret (hidden), --webhook-url (its own)
//   remote (add, remove)
//   debug  (hidden)
std::unique_ptr<Command> Tree() {
  auto root = std::make_unique<Command>();
  root->use = "my-app";
  root->PersistentFlags().String("config", "", "config file path");
  root->PersistentFlags().BoolP("verbose", 'v', false, "verbose output");
  root->PersistentFlags().String("webhook-url", "", "global webhook");
  // A query that ran this hook would come back with an error and fail the check in Query.
  root->persistent_pre_run = [](Command&, const std::vector<std::string>&) -> base::Result<> {
    return base::Fail("not configured");
  };

  auto serve = std::make_unique<Command>();
  serve->use = "serve";
  // The second line here, and the tab and second line in the usage of port, must not reach the
  // output, where they would break the format of one candidate per line.
  serve->short_desc = "Run the server\nand more";
  serve->run = Nothing;
  serve->Flags().IntP("port", 'p', 80, "port\tto listen on\nsecond line");
  serve->Flags().String("profile", "", "profile");
  serve->Flags().String("secret", "", "not offered");
  (void)serve->Flags().MarkHidden("secret");
  // Has the name of a root flag; it must be offered once, with this description.
  serve->Flags().String("webhook-url", "", "webhook of the server");
  root->AddCommand(std::move(serve));

  auto remote = std::make_unique<Command>();
  remote->use = "remote";
  remote->short_desc = "Manage remotes";
  // Added in reverse order, so that "add" before "remove" in the output proves the sorting.
  for (const char* name : {"remove", "add"}) {
    auto c = std::make_unique<Command>();
    c->use = name;
    c->short_desc = std::string(name) + " a remote";
    c->run = Nothing;
    remote->AddCommand(std::move(c));
  }
  root->AddCommand(std::move(remote));

  auto debug = std::make_unique<Command>();
  debug->use = "debug";
  debug->hidden = true;
  debug->run = Nothing;
  root->AddCommand(std::move(debug));
  return root;
}

// Runs the words behind "__complete" and returns the standard output, after checking that the run
// succeeded and left err empty. The last word is the one being completed, so {""} asks for
// everything at the root.
std::string Query(std::vector<std::string> words) {
  auto root = Tree();
  base::StringOutput out, err;
  words.insert(words.begin(), "__complete");
  auto r = Execute(*root, words, out, err);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  EXPECT_EQ(err.str(), "");
  return out.str();
}

TEST(CompletionQueryTest, OffersSubcommands) {
  // Tree() adds neither completion nor help; both come with the default commands.
  EXPECT_EQ(Query({""}),
            "completion\tGenerate the autocompletion script for the specified shell\n"
            "help\tHelp about any command\n"
            "remote\tManage remotes\n"
            "serve\tRun the server\n"
            ":1\n");
  EXPECT_EQ(Query({"re"}), "remote\tManage remotes\n:1\n");
  EXPECT_EQ(Query({"remote", ""}), "add\tadd a remote\nremove\tremove a remote\n:1\n");
  // The value "c" must not be taken for a command word, or the search would never get to remote.
  EXPECT_EQ(Query({"--config", "c", "-v", "remote", "a"}), "add\tadd a remote\n:1\n");
  EXPECT_EQ(Query({"completion", "z"}), "zsh\tGenerate the autocompletion script for zsh\n:1\n");
  // Here "remote" is the path that help explains, and its subcommands are offered just as if it
  // had been typed first.
  EXPECT_EQ(Query({"help", "remote", "r"}), "remove\tremove a remote\n:1\n");
  EXPECT_EQ(Query({"help", "s"}), "serve\tRun the server\n:1\n");
  EXPECT_EQ(Query({"de"}), ":1\n");  // hidden
}

TEST(CompletionQueryTest, OffersTheFlagsTheCommandAccepts) {
  // --secret is missing because it is hidden, and --webhook-url appears once, with the text of
  // serve's own flag.
  EXPECT_EQ(Query({"serve", "--"}),
            "--config\tconfig file path\n"
            "--help\thelp for serve\n"
            "--port\tport to listen on\n"
            "--profile\tprofile\n"
            "--verbose\tverbose output\n"
            "--webhook-url\twebhook of the server\n"
            ":1\n");
  EXPECT_EQ(Query({"serve", "-"}),
            "--config\tconfig file path\n"
            "--help\thelp for serve\n"
            "-h\thelp for serve\n"
            "--port\tport to listen on\n"
            "-p\tport to listen on\n"
            "--profile\tprofile\n"
            "--verbose\tverbose output\n"
            "-v\tverbose output\n"
            "--webhook-url\twebhook of the server\n"
            ":1\n");
  EXPECT_EQ(Query({"-v", "serve", "--pr"}), "--profile\tprofile\n:1\n");
  EXPECT_EQ(Query({"-p"}), ":1\n");  // no such shorthand on the root
}

TEST(CompletionQueryTest, LeavesValuesAndArgumentsToTheShell) {
  // The word is either the value of a flag, an argument of a command without subcommands, or
  // behind "--". In "-vp" the bool 'v' is passed over and 'p' waits for the value.
  const std::vector<std::vector<std::string>> cases = {
      {"serve", "--port", ""},       {"serve", "-p", "8"},         {"serve", "-vp", ""},
      {"serve", "--profile=x"},      {"--config", ""},             {"serve", "word", ""},
      {"serve", "--", "-"},          {"remote", "add", ""},        {"serve", "--port", "--"},
  };
  // The failure message reads words[1], so a case needs at least two words.
  for (const auto& words : cases) EXPECT_EQ(Query(words), ":0\n") << words[0] << " " << words[1];
}

TEST(CompletionQueryTest, OffersNothingAfterAnUnknownCommand) {
  EXPECT_EQ(Query({"nosuch", ""}), ":1\n");
  EXPECT_EQ(Query({"remote", "nosuch", ""}), ":1\n");  // a word under a parent: no subcommands follow
}

// Returns what a command prints once the failing hook is taken off; unlike queries, the script
// commands run the hook.
std::string Script(const std::vector<std::string>& args) {
  auto root = Tree();
  root->persistent_pre_run = nullptr;
  base::StringOutput out, err;
  auto r = Execute(*root, args, out, err);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return out.str();
}

TEST(CompletionScriptTest, NamesTheProgramAndAsksItForCandidates) {
  const std::string bash = Script({"completion", "bash"});
  // The function name has '_' in place of the '-' of "my-app", while the command being registered
  // keeps its real name.
  EXPECT_NE(bash.find("\ncomplete -o default -F __my_app_complete my-app\n"), std::string::npos) << bash;
  EXPECT_NE(bash.find(" __complete "), std::string::npos);

  const std::string zsh = Script({"completion", "zsh"});
  EXPECT_TRUE(zsh.starts_with("#compdef my-app\n"));
  EXPECT_NE(zsh.find("\n  compdef _my-app my-app\n"), std::string::npos) << zsh;
  // The 1 is the switch for descriptions; --no-descriptions turns it into 0, as the next check
  // shows.
  EXPECT_NE(zsh.find("(( 1 )) && [[ $line == *$'\\t'* ]]"), std::string::npos) << zsh;
  EXPECT_NE(Script({"completion", "zsh", "--no-descriptions"}).find("(( 0 )) && [["), std::string::npos);

  const std::string fish = Script({"completion", "fish"});
  EXPECT_NE(fish.find("\ncomplete -c my-app -f -a '(__my_app_complete)'\n"), std::string::npos) << fish;

  const std::string ps = Script({"completion", "powershell", "--no-descriptions"});
  EXPECT_NE(ps.find("-CommandName 'my-app'"), std::string::npos) << ps;
  EXPECT_NE(ps.find("if (0 -eq 0 -or"), std::string::npos) << ps;

  // A placeholder left in a finished script would reach the user's shell as it stands.
  for (const auto& s : {bash, zsh, fish, ps}) {
    EXPECT_EQ(s.find("@PROG@"), std::string::npos);
    EXPECT_EQ(s.find("@IDENT@"), std::string::npos);
    EXPECT_EQ(s.find("@DESC@"), std::string::npos);
  }
}

TEST(CompletionScriptTest, TakesNoArguments) {
  auto root = Tree();
  root->persistent_pre_run = nullptr;
  base::StringOutput out, err;
  // NoArgs on the shell's subcommand rejects the extra word, so the message names the full path
  // down to "bash".
  auto r = Execute(*root, {"completion", "bash", "extra"}, out, err);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unknown command \"extra\" for \"my-app completion bash\"");
}

}  // namespace
}  // namespace cli
