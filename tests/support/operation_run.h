#pragma once

// Running operation commands against a scripted server, and the texts that their answers,
// errors and failure reports are checked against.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/api_path.h"
#include "support/process.h"
#include "support/scripted_server.h"

namespace testing_support {

// The API key every operation run is configured with, and how our diagnostics show it.
inline const std::string kTestAPIKey = "sk_test_4f9a1c7e2b";
inline const std::string kMaskedTestAPIKey = "sk_************e2b";

inline const std::string kAPIPath(base::kAPIPrefix);

// A scripted server and runs of the program configured (through the environment) to call it.
class APIRun {
 public:
  // Runs quaylock with `args`; DELIVERY_API_KEY and DELIVERY_API_URL point at the server,
  // `env` is applied on top. Fails the current test when the clear API key shows anywhere.
  RunResult Run(const std::vector<std::string>& args,
                const std::map<std::string, std::optional<std::string>>& env = {});

  ScriptedServer server;
};

// The usage text of `command` as its help shows it (cached per command).
std::string UsageOf(const std::string& command);

// Standard error of a command that failed with `message`: "Error: ", the usage text, an empty
// line, then the message again.
std::string Reported(const std::string& message, const std::string& command);

// Whether `s` is a version-4 UUID in lower-case text form.
bool IsUUIDv4(const std::string& s);

// Whether `s` is our user agent: "quaylock ", the build's version, "/" and a 7-hex-digit
// commit or "unknown".
bool IsOurUserAgent(const std::string& s);

// The command lines of a command's help examples, each split as a shell would and with the
// leading "quaylock" removed.
std::vector<std::vector<std::string>> HelpExamples(const std::string& command);

// Splits one shell command line: blanks separate words; single quotes keep everything;
// double quotes keep everything but \" \\ \$ \`; a backslash outside quotes escapes the next
// character, and a backslash before a line break joins the lines.
std::vector<std::string> ShellSplit(const std::string& line);

}  // namespace testing_support
