/*
 * Runs small command trees through Execute and compares the help they write with the expected
 * text, down to column widths and blank lines. The Tool fixture serves the tests of a realistic
 * program, while the later tests build bare roots to isolate padding, use lines and shorthand
 * clashes. Execute adds the help and completion commands and the default flags to the tree it is
 * given, so these show up in the output although no test declares them.
 */
#include <gtest/gtest.h>

#include "base/output.h"
#include "cli/command.h"

namespace cli {
namespace {

// A body that does nothing, set on commands that must be runnable, since usage shows a use line
// only for those.
base::Result<> Nothing(Command&, const std::vector<std::string>&) { return {}; }

// A root in the shape of a real program: global flags, a version, a plain subcommand and
// one with aliases, an example and a local flag hiding a global one.
struct Tool {
  // No run function is set on the root, so its usage offers "tool [command]" and no "tool [flags]"
  // line.
  std::unique_ptr<Command> root = std::make_unique<Command>();
  base::StringOutput out, err;

  Tool() {
    root->use = "tool";
    root->short_desc = "A tool";
    // The space after the comma lies inside the text and must survive; the blank lines at the end
    // must be trimmed.
    root->long_desc = "tool manages things, \nin two lines.\n  \n";
    root->version = "v1.0.6";
    root->PersistentFlags().String("config", "./env.config.json", "config file path");
    root->PersistentFlags().String("api-key", "", "API key (overrides config and env)");
    root->PersistentFlags().String("webhook-url", "", "Webhook URL (overrides config and env)");
    // Taking 'v' here leaves --version without a shorthand in this program.
    root->PersistentFlags().BoolP("verbose", 'v', false, "verbose output");

    auto config = std::make_unique<Command>();
    config->use = "config";
    config->short_desc = "Display current configuration";
    config->long_desc = "Shows the current configuration.";
    config->run = Nothing;
    root->AddCommand(std::move(config));

    auto create = std::make_unique<Command>();
    create->use = "create-reservation";
    create->aliases = {"cr", "mk"};
    create->short_desc = "Create a new locker reservation";
    // The example carries its own indentation, because usage prints it as given.
    create->example = "  # Create one\n  tool create-reservation \\\n    --machine-id \"m-1\"";
    create->Flags().String("machine-id", "", "Machine ID (required)");
    create->Flags().Int("eta-minutes", 0, "Estimated time of arrival in minutes");
    create->Flags().Float64("weight", 2.5, "Weight");
    // Has the same name as a persistent flag of the root but a different description, so the help
    // text reveals which of the two was listed.
    create->Flags().String("webhook-url", "", "Webhook URL for status updates");
    create->run = Nothing;
    root->AddCommand(std::move(create));
  }

  // Runs the tool and returns what it wrote to standard output. Uses EXPECT rather than ASSERT
  // because a fatal assertion can't be used in a function that returns a value. `err` is never
  // cleared, so it has to stay empty over all runs of one Tool.
  std::string Help(const std::vector<std::string>& args) {
    out.clear();
    EXPECT_TRUE(Execute(*root, args, out, err));
    EXPECT_EQ(err.str(), "");
    return out.str();
  }
};

// No arguments, --help and the help command must all write the same text. The command column is 18
// wide, the length of "create-reservation", plus one space.
TEST(HelpTest, RootHelp) {
  const std::string want =
      "tool manages things, \n"
      "in two lines.\n"
      "\n"
      "Usage:\n"
      "  tool [command]\n"
      "\n"
      "Available Commands:\n"
      "  completion         Generate the autocompletion script for the specified shell\n"
      "  config             Display current configuration\n"
      "  create-reservation Create a new locker reservation\n"
      "  help               Help about any command\n"
      "\n"
      "Flags:\n"
      "      --api-key string       API key (overrides config and env)\n"
      "      --config string        config file path (default \"./env.config.json\")\n"
      "  -h, --help                 help for tool\n"
      "  -v, --verbose              verbose output\n"
      "      --version              version for tool\n"
      "      --webhook-url string   Webhook URL (overrides config and env)\n"
      "\n"
      "Use \"tool [command] --help\" for more information about a command.\n";
  // A fresh Tool for each form keeps the commands, flags and flag values left by one run out of
  // the next.
  Tool a, b, c;
  EXPECT_EQ(a.Help({}), want);
  EXPECT_EQ(b.Help({"--help"}), want);
  EXPECT_EQ(c.Help({"help"}), want);
}

// --version is missing because only the root gets it. The two flag sections are aligned
// separately, so the short --help line is not stretched to the width of --webhook-url.
TEST(HelpTest, SubcommandHelpListsInheritedFlagsApart) {
  Tool tool;
  EXPECT_EQ(tool.Help({"config", "-h"}),
            "Shows the current configuration.\n"
            "\n"
            "Usage:\n"
            "  tool config [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for config\n"
            "\n"
            "Global Flags:\n"
            "      --api-key string       API key (overrides config and env)\n"
            "      --config string        config file path (default \"./env.config.json\")\n"
            "  -v, --verbose              verbose output\n"
            "      --webhook-url string   Webhook URL (overrides config and env)\n");
}

// With no long description, the short one heads the help. --webhook-url appears once, under
// "Flags:" with the local text, and is absent from "Global Flags:". The zero and empty defaults
// are not shown, while 2.5 is.
TEST(HelpTest, AliasesExamplesAndAShadowedFlag) {
  Tool tool;
  EXPECT_EQ(tool.Help({"help", "create-reservation"}),
            "Create a new locker reservation\n"
            "\n"
            "Usage:\n"
            "  tool create-reservation [flags]\n"
            "\n"
            "Aliases:\n"
            "  create-reservation, cr, mk\n"
            "\n"
            "Examples:\n"
            "  # Create one\n"
            "  tool create-reservation \\\n"
            "    --machine-id \"m-1\"\n"
            "\n"
            "Flags:\n"
            "      --eta-minutes int      Estimated time of arrival in minutes\n"
            "  -h, --help                 help for create-reservation\n"
            "      --machine-id string    Machine ID (required)\n"
            "      --webhook-url string   Webhook URL for status updates\n"
            "      --weight float         Weight (default 2.5)\n"
            "\n"
            "Global Flags:\n"
            "      --api-key string   API key (overrides config and env)\n"
            "      --config string    config file path (default \"./env.config.json\")\n"
            "  -v, --verbose          verbose output\n");
  // Reached by an alias, the command is the same.
  Tool again;
  // `tool.out` still holds the first text, since Help on `again` clears only its own buffer.
  EXPECT_EQ(again.Help({"mk", "--help"}), tool.out.str());
}

TEST(HelpTest, TheCompletionCommandsHelp) {
  Tool tool;
  const std::string help = tool.Help({"completion", "--help"});
  // Matches from "Usage:" onwards and stops at the global flags heading, so the description before
  // it and the flags after it may change freely. The four names are short, so the minimum width of
  // 11 applies.
  EXPECT_TRUE(help.find("Usage:\n  tool completion [command]\n\n"
                        "Available Commands:\n"
                        "  bash        Generate the autocompletion script for bash\n"
                        "  fish        Generate the autocompletion script for fish\n"
                        "  powershell  Generate the autocompletion script for powershell\n"
                        "  zsh         Generate the autocompletion script for zsh\n\n"
                        "Flags:\n  -h, --help   help for completion\n\nGlobal Flags:\n") != std::string::npos)
      << help;
  // Reuses the same tree, so this run also has to cope with whatever the first one added to it.
  const std::string bash = tool.Help({"completion", "bash", "--help"});
  EXPECT_NE(bash.find("\n\tsource <(tool completion bash)\n"), std::string::npos) << bash;
  EXPECT_NE(bash.find("Flags:\n  -h, --help              help for bash\n"
                      "      --no-descriptions   disable completion descriptions\n"),
            std::string::npos)
      << bash;
}

TEST(HelpTest, PaddingCountsHiddenCommandsAndStopsAtEleven) {
  // Builds a root with one runnable child for each pair of name and hidden mark. Only names and
  // short descriptions matter here, so neither flags nor long texts are set.
  auto make = [](std::vector<std::pair<std::string, bool>> children) {
    auto root = std::make_unique<Command>();
    root->use = "r";
    for (auto& [name, hidden] : children) {
      auto c = std::make_unique<Command>();
      c->use = name;
      c->short_desc = "does " + name;
      c->hidden = hidden;
      c->run = Nothing;
      root->AddCommand(std::move(c));
    }
    return root;
  };
  base::StringOutput out, err;
  // The longest name present is "completion" with 10 letters, so the minimum of 11 decides: "a"
  // gets 10 spaces of padding and one separator.
  auto short_names = make({{"a", false}, {"bb", false}});
  ASSERT_TRUE(Execute(*short_names, {}, out, err));
  EXPECT_NE(out.str().find("\n  a           does a\n  bb          does bb\n"), std::string::npos) << out.str();

  out.clear();
  // The hidden name has 18 letters and widens the column to 18, though its own row is not printed:
  // "completion" is followed by 8 spaces of padding and the separator.
  auto with_hidden = make({{"a", false}, {"a-long-hidden-name", true}});
  ASSERT_TRUE(Execute(*with_hidden, {}, out, err));
  EXPECT_NE(out.str().find("\n  a                  does a\n  completion         "), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("a-long-hidden-name"), std::string::npos);
}

TEST(HelpTest, UseLinesAndBareCommands) {
  Command root;
  root.use = "r";
  auto put = std::make_unique<Command>();
  put->use = "put [flags] <file>";
  put->run = Nothing;
  // The unique_ptr is moved away here, so the returned reference is the way to reach the command
  // afterwards.
  Command& p = root.AddCommand(std::move(put));
  auto topic = std::make_unique<Command>();
  topic->use = "topic";
  topic->long_desc = "Only words here.\n\n";
  Command& t = root.AddCommand(std::move(topic));
  base::StringOutput out, err;
  ASSERT_TRUE(Execute(root, {"put", "--help"}, out, err));
  EXPECT_EQ(out.str(),
            "Usage:\n"
            "  r put [flags] <file>\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for put\n");
  // Asking again after the help run gives the same line: "[flags]" is already in `use` and is not
  // appended a second time.
  EXPECT_EQ(p.UseLine(), "r put [flags] <file>");
  // Neither runnable nor a parent: only the description.
  EXPECT_EQ(t.HelpString(), "Only words here.\n\n");
  EXPECT_FALSE(t.IsAvailableCommand());
}

// The program's own -h wins, and --help is still added in its long form only. Nothing claims 'v',
// so --version does get its shorthand. The root has no children, so no command list or closing
// hint is printed.
TEST(HelpTest, AShorthandTakenByTheProgramIsNotReused) {
  Command root;
  root.use = "r";
  root.version = "1";
  root.run = Nothing;
  root.Flags().BoolP("hidden-files", 'h', false, "include hidden files");
  base::StringOutput out, err;
  ASSERT_TRUE(Execute(root, {"--help"}, out, err));
  EXPECT_EQ(out.str(),
            "Usage:\n"
            "  r [flags]\n"
            "\n"
            "Flags:\n"
            "      --help           help for r\n"
            "  -h, --hidden-files   include hidden files\n"
            "  -v, --version        version for r\n");
}

}  // namespace
}  // namespace cli
