// The program's front door, run as a user would: help and usage texts, configuration
// loading and its errors, version reporting, unknown commands and flag errors.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "support/build_version.h"
#include "support/process.h"

namespace {

using testing_support::kBuildVersion;
using testing_support::RegexLiteral;
using testing_support::MakeTempDir;
using testing_support::RunOptions;
using testing_support::RunQuaylock;
using testing_support::RunResult;
using testing_support::WriteFile;

// Runs quaylock as a separate process with chosen arguments, environment and working directory,
// then compares exit status, stdout and stderr with expected text. The long constants below are
// built from one another, so they must stay in this order: each one has to be initialised before
// the next uses it. Tests that need configuration files write them to a fresh temporary directory,
// so no test depends on another having run.
const std::string kGlobalFlags =
    "Global Flags:\n"
    "      --api-key string       API key (overrides config and env)\n"
    "      --api-url string       API URL (overrides config and env)\n"
    "      --config string        config file path (default \"./env.config.json\")\n"
    "      --dump                 export curl commands for each request\n"
    "      --trace                show HTTP request/response details\n"
    "  -v, --verbose              verbose output\n"
    "      --webhook-url string   Webhook URL (overrides config and env)\n";

// The root command lists the global flags among its own, merged with --help and --version, so
// kGlobalFlags can't be reused here and a changed global flag must be edited in both places.
// Descriptions start one space after the longest name, list-ongoing-reservations (25 characters),
// so a longer command name would shift the whole column.
const std::string kRootUsage =
    "Usage:\n"
    "  quaylock [command]\n"
    "\n"
    "Available Commands:\n"
    "  abandon-pickup            Mark a pickup as abandoned\n"
    "  cancel-reservation        Cancel an existing reservation\n"
    "  completion                Generate the autocompletion script for the specified shell\n"
    "  config                    Display current configuration\n"
    "  create-reservation        Create a new locker reservation\n"
    "  dropoff                   Perform a package dropoff for a reservation\n"
    "  echo                      Send an echo request to the API\n"
    "  get-machine               Get details of a specific machine\n"
    "  get-reservation           Get details of a specific reservation\n"
    "  help                      Help about any command\n"
    "  list-ongoing-reservations List ongoing reservations\n"
    "  manually-open-door        Manually open the locker door for a reservation\n"
    "  pickup                    Perform a package pickup for a reservation\n"
    "  request-maintenance       Report a cell or locker issue that requires maintenance\n"
    "  search-machines           Search for available machines\n"
    "  version                   Display version information\n"
    "\n"
    "Flags:\n"
    "      --api-key string       API key (overrides config and env)\n"
    "      --api-url string       API URL (overrides config and env)\n"
    "      --config string        config file path (default \"./env.config.json\")\n"
    "      --dump                 export curl commands for each request\n"
    "  -h, --help                 help for quaylock\n"
    "      --trace                show HTTP request/response details\n"
    "  -v, --verbose              verbose output\n"
    "      --version              version for quaylock\n"
    "      --webhook-url string   Webhook URL (overrides config and env)\n"
    "\n"
    "Use \"quaylock [command] --help\" for more information about a command.\n";

// The spaces before the first two line breaks are part of the expected output, which is compared
// exactly.
const std::string kRootHelp =
    "quaylock is a command-line interface for managing \n"
    "Brisklane delivery operations, including route planning, \n"
    "order management, and driver coordination.\n"
    "\n" + kRootUsage;

const std::string kConfigUsage =
    "Usage:\n"
    "  quaylock config [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for config\n"
    "\n" + kGlobalFlags;

const std::string kConfigHelp =
    "Shows the current configuration loaded from file, environment variables, and command line flags.\n\n" +
    kConfigUsage;

// stderr of an error that the framework reports with the command's usage text.
std::string Reported(const std::string& message, const std::string& usage) {
  // The message appears twice: first with the "Error: " prefix above the usage, then bare as the
  // last line. The usage text already ends in a line break, so the one added after it produces a
  // blank line.
  return "Error: " + message + "\n" + usage + "\n" + message + "\n";
}

const std::string kMissingBoth = "failed to load configuration: missing required configuration fields: api_key, api_url";

// The environment supplies a key but no URL, which is too little for a command that loads
// configuration. Each argument list must still print the same root help, even with a --config path
// that doesn't exist, and --help wins over --version.
TEST(Frontend, RootHelpNeedsNoConfiguration) {
  RunOptions bad_config;
  bad_config.env["DELIVERY_API_KEY"] = "k";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--help"}, {"-h"}, {"help"}, {"--config", "/nonexistent.json", "--help"}, {"--version", "--help"}}) {
    RunResult r = RunQuaylock(args, bad_config);
    EXPECT_EQ(r.status, 0);
    // The empty argument list has no args[0] to use as a label, hence the check.
    EXPECT_EQ(r.out, kRootHelp) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Frontend, HelpTopics) {
  RunResult config_help = RunQuaylock({"help", "config"});
  EXPECT_EQ(config_help.status, 0);
  EXPECT_EQ(config_help.out, kConfigHelp);
  EXPECT_EQ(RunQuaylock({"config", "--help"}).out, kConfigHelp);

  // An unknown topic is not a failure: the status stays 0, but the text goes to stderr and stdout
  // stays empty. Each word is quoted separately.
  RunResult unknown = RunQuaylock({"help", "nosuch", "thing"});
  EXPECT_EQ(unknown.status, 0);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Unknown help topic [`nosuch` `thing`]\n" + kRootUsage);
}

TEST(Frontend, ConfigWithoutAnyConfigurationFails) {
  RunResult r = RunQuaylock({"config"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Reported(kMissingBoth, kConfigUsage));
}

// The mask keeps the first three and last three characters and preserves the length: the
// 15-character key shows as sk_, nine asterisks and 567. An unset webhook URL still gets its line,
// ending in a space.
TEST(Frontend, ConfigShowsMaskedKeyAndOverrides) {
  RunResult r = RunQuaylock({"config", "--api-key", "sk_test_1234567", "--api-url", "http://api.local"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Current Configuration:\n"
            "  API Key:     sk_*********567\n"
            "  API URL:     http://api.local\n"
            "  Webhook URL: \n");
  EXPECT_EQ(r.err, "");
}

TEST(Frontend, ConfigurationLayersAndVerboseReport) {
  std::string dir = MakeTempDir();
  WriteFile(dir + "/env.config.json",
            R"({"api_key": "filekey123", "API_URL": "http://file", "webhook_url": "http://file-hook"})");
  RunOptions opts;
  opts.cwd = dir;
  // Each value comes from a different situation: the URL is in both the file and the environment,
  // and the environment wins; the key is set but empty in the environment, so filekey123 from the
  // file stays; the webhook is only in the file.
  opts.env["DELIVERY_API_URL"] = "http://env";
  opts.env["DELIVERY_API_KEY"] = "";

  // -v before or after the command, an empty --api-url that must not clear the environment's.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-v", "config", "--api-url="},
                                                                {"config", "--verbose", "--api-url", ""}}) {
    RunResult r = RunQuaylock(args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    // The verbose report goes to stderr with the key masked, so stdout holds nothing but the
    // configuration itself.
    EXPECT_EQ(r.err, "Loaded configuration: Config{APIKey: fil****123, APIURL: http://env, WebhookURL: http://file-hook}\n");
    EXPECT_EQ(r.out,
              "Current Configuration:\n"
              "  API Key:     fil****123\n"
              "  API URL:     http://env\n"
              "  Webhook URL: http://file-hook\n");
  }
}

TEST(Frontend, ConfigurationFileErrors) {
  std::string dir = MakeTempDir();
  RunOptions opts;
  opts.cwd = dir;
  // The environment alone is a complete configuration, so the failures below can come only from
  // the file. A bad file is an error even when none of its values are needed.
  opts.env["DELIVERY_API_KEY"] = "k1234567";
  opts.env["DELIVERY_API_URL"] = "http://env";

  RunResult missing = RunQuaylock({"config", "--config", "other.json"}, opts);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            Reported("failed to load configuration: failed to load config file: open other.json: no such file or directory",
                     kConfigUsage));

  WriteFile(dir + "/env.config.json", "{\"api_key\": 42}");
  RunResult typed = RunQuaylock({"config"}, opts);
  EXPECT_EQ(typed.status, 1);
  // Only the prefix and the field name are checked, which leaves the rest of the parser's wording
  // free to change.
  EXPECT_NE(typed.err.find("Error: failed to load configuration: failed to load config file: failed to parse config file: "),
            std::string::npos);
  EXPECT_NE(typed.err.find("api_key"), std::string::npos);

  // The explicit length is needed because the first byte is NUL; without it the string would be
  // built empty.
  WriteFile(dir + "/binary.json", std::string("\x00\x01\xff{", 4));
  RunResult binary = RunQuaylock({"config", "--config", "binary.json"}, opts);
  EXPECT_EQ(binary.status, 1);
  EXPECT_NE(binary.err.find("failed to parse config file: "), std::string::npos);

  ASSERT_EQ(::mkdir((dir + "/adir").c_str(), 0700), 0);
  RunResult directory = RunQuaylock({"config", "--config", "adir"}, opts);
  EXPECT_EQ(directory.status, 1);
  // The message says read rather than open, unlike the missing file above: a directory can be
  // opened, and the error comes from reading it.
  EXPECT_NE(directory.err.find("failed to load config file: read adir: is a directory"), std::string::npos);
}

TEST(Frontend, VersionNeedsNoConfiguration) {
  if (testing_support::AnotherBuildsProgram()) {
    GTEST_SKIP() << "another build's program names its own target; tests/arm64/ and "
                    "tests/windows/ check its version line";
  }
  static const std::regex kLine("delivery/" + RegexLiteral(kBuildVersion) +
                                R"( Linux/x86_64 gcc [0-9]+\.[0-9]+\.[0-9]+\n)");
  RunResult cmd = RunQuaylock({"version", "-v", "--config", "/nonexistent.json", "extra", "words"});
  EXPECT_EQ(cmd.status, 0);
  EXPECT_TRUE(std::regex_match(cmd.out, kLine)) << cmd.out;
  EXPECT_EQ(cmd.err, "");

  RunResult flag = RunQuaylock({"--version"});
  EXPECT_EQ(flag.status, 0);
  EXPECT_EQ(flag.out, cmd.out);
  EXPECT_EQ(RunQuaylock({"version", "--json=false"}).out, cmd.out);

  RunResult as_json = RunQuaylock({"version", "--json"});
  EXPECT_EQ(as_json.status, 0);
  static const std::regex kJSON(
      "\\{\n"
      "  \"version\": \"v1\\.0\\.6\",\n"
      "  \"toolchain_version\": \"gcc [0-9.]+\",\n"
      "  \"os\": \"linux\",\n"
      "  \"arch\": \"amd64\",\n"
      "  \"build_time\": \"[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}:[0-9]{2}:[0-9]{2}\"\n"
      "\\}\n");
  EXPECT_TRUE(std::regex_match(as_json.out, kJSON)) << as_json.out;

  RunResult help = RunQuaylock({"help", "version"});
  EXPECT_EQ(help.out.rfind("Display the version information for quaylock including GCC version and build details.\n\n"
                           "Usage:\n  quaylock version [flags]\n\nFlags:\n"
                           "  -h, --help   help for version\n"
                           "      --json   Output version information as JSON\n",
                           0),
            0u)
      << help.out;
}

TEST(Frontend, UnknownCommandsAndSuggestions) {
  struct Case {
    std::string word;
    std::string suggestions;
  };
  // The cases cover a near miss, a prefix shared by two commands, a word that matches only when
  // case is ignored, and two words that get no suggestion.
  const Case cases[] = {
      {"confi", "\n\nDid you mean this?\n\tconfig\n"},
      {"get-", "\n\nDid you mean this?\n\tget-machine\n\tget-reservation\n"},
      {"PICKUPS", "\n\nDid you mean this?\n\tpickup\n"},
      {"hel", ""},  // help is never suggested
      {"zzz", ""},
  };
  for (const Case& c : cases) {
    // A key without a URL is an incomplete configuration, yet the unknown command is what gets
    // reported, so the command lookup must fail first.
    RunResult r = RunQuaylock({c.word, "--api-key", "k"});
    std::string message = "unknown command \"" + c.word + "\" for \"quaylock\"" + c.suggestions;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Reported doesn't fit here: a one-line hint takes the place of the usage text. The message is
    // still repeated at the end, suggestions included.
    EXPECT_EQ(r.err, "Error: " + message + "\nRun 'quaylock --help' for usage.\n" + message + "\n") << c.word;
  }
}

// No configuration is given in these runs, so they also show that flags are parsed before the
// configuration is loaded. --version is a flag of the root command alone and is unknown to config.
TEST(Frontend, FlagErrorsShowTheCommandsUsage) {
  RunResult unknown = RunQuaylock({"config", "--bogus"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, Reported("unknown flag: --bogus", kConfigUsage));

  RunResult version_on_sub = RunQuaylock({"config", "--version"});
  EXPECT_EQ(version_on_sub.err, Reported("unknown flag: --version", kConfigUsage));

  RunResult bad_bool = RunQuaylock({"config", "--verbose=maybe"});
  EXPECT_EQ(bad_bool.err.substr(0, bad_bool.err.find('\n')),
            "Error: invalid argument \"maybe\" for \"-v, --verbose\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax");

  // --api-key is the last argument, so there is nothing left to take as its value.
  RunResult needs_value = RunQuaylock({"config", "--api-key"});
  EXPECT_EQ(needs_value.err, Reported("flag needs an argument: --api-key", kConfigUsage));
}

TEST(Frontend, ConfigurationErrorComesBeforeMissingRequiredFlags) {
  // Both the configuration and the required flag are missing here, and the first line must name
  // the configuration.
  RunResult r = RunQuaylock({"get-reservation"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Error: " + kMissingBoth);

  RunOptions ok;
  ok.env["DELIVERY_API_KEY"] = "k1234567";
  ok.env["DELIVERY_API_URL"] = "http://127.0.0.1:9";
  // With the configuration complete, the flag check is reached. longitude is given, so only the
  // other two are listed.
  RunResult missing = RunQuaylock({"search-machines", "--longitude", "1"}, ok);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.substr(0, missing.err.find('\n')),
            "Error: required flag(s) \"latitude\", \"radius\" not set");
  // Picks out the last line: the search starts at size - 2 to step over the final line break,
  // finds the one before it, and + 1 moves to the start of the line. For "a\nb\n" that is index 1,
  // then 2, leaving "b\n".
  EXPECT_EQ(missing.err.substr(missing.err.rfind('\n', missing.err.size() - 2) + 1),
            "required flag(s) \"latitude\", \"radius\" not set\n");
}

TEST(Frontend, CompletionScriptsPassThroughTheConfigurationHook) {
  RunResult no_config = RunQuaylock({"completion", "bash"});
  EXPECT_EQ(no_config.status, 1);
  EXPECT_EQ(no_config.err.substr(0, no_config.err.find('\n')), "Error: " + kMissingBoth);

  // Without a shell name, completion prints its help and succeeds, although no configuration is
  // given here either.
  RunResult help = RunQuaylock({"completion"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:\n  quaylock completion [command]\n"), std::string::npos);

  RunOptions ok;
  ok.env["DELIVERY_API_KEY"] = "k1234567";
  ok.env["DELIVERY_API_URL"] = "http://127.0.0.1:9";
  // The scripts are only checked for success and for mentioning the program's name; their
  // behaviour isn't tested here.
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    RunResult script = RunQuaylock({"completion", shell}, ok);
    EXPECT_EQ(script.status, 0) << shell;
    EXPECT_NE(script.out.find("quaylock"), std::string::npos) << shell;
  }
}

}  // namespace
