// Every example in the help texts, run as written by a real shell against a freshly started
// sandbox: the examples are read from the program's own help output, not copied here.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/help_examples.h"
#include "support/process.h"
#include "support/sandbox_process.h"

namespace {

using testing_support::HelpCommandNames;
using testing_support::HelpExampleCommands;
using testing_support::RunOptions;
using testing_support::RunQuaylock;
using testing_support::SandboxProcess;

TEST(HelpExamples, EveryExampleRunsAsWrittenAgainstAFreshSandbox) {
  SandboxProcess sandbox({"--api-key", "sbx-examples-key-7"});
  RunOptions options;
  options.env["DELIVERY_API_KEY"] = sandbox.api_key();
  options.env["DELIVERY_API_URL"] = sandbox.url();
  options.env["PATH"] = testing_support::QuaylockPathDir() + ":" + std::getenv("PATH");

  const std::vector<std::string> commands = HelpCommandNames(RunQuaylock({"--help"}).out);
  ASSERT_GE(commands.size(), 14u);
  size_t ran = 0;
  // In the order of the help, one after another on the same sandbox, as a reader tries them.
  for (const std::string& command : commands) {
    for (const std::string& example : HelpExampleCommands(RunQuaylock({command, "--help"}).out)) {
      testing_support::RunResult r = testing_support::Run("/bin/bash", {"-c", example}, options);
      EXPECT_EQ(r.status, 0) << example << "\n" << r.err;
      EXPECT_NE(r.out, "") << example;
      ++ran;
    }
  }
  // 3 examples for each of the five reservation actions, get-machine and echo; 3 for
  // create-reservation, 6 for the listing, 4 each for search, maintenance and the door.
  EXPECT_EQ(ran, 42u);
}

}  // namespace
