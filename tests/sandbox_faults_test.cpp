// The fault rules' example in docs/sandbox.md, run as written: the real sandbox, curl and the
// real quaylock, which retries past the rules' 503s and the dropped connection.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/process.h"
#include "support/sandbox_process.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::SandboxProcess;

// The first sh block after `heading` in docs/sandbox.md.
std::string DocScript(const std::string& heading) {
  const std::string doc = testing_support::ReadFile(std::string(QL_TEST_DATA_DIR) + "/../../docs/sandbox.md");
  const size_t at = doc.find(heading);
  const size_t start = at == std::string::npos ? at : doc.find("```sh\n", at);
  if (start == std::string::npos) return "";
  return doc.substr(start + 6, doc.find("```\n", start + 6) - start - 6);
}

TEST(SandboxFaultsDoc, ExampleRunsAsWritten) {
  const std::string script = DocScript("### Fault rules");
  ASSERT_NE(script.find("_sandbox/faults"), std::string::npos) << script;
  SandboxProcess sandbox({"--api-key", "sbx-faults-key-1"});
  RunOptions options;
  options.env["url"] = sandbox.url();
  options.env["DELIVERY_API_URL"] = sandbox.url();
  options.env["DELIVERY_API_KEY"] = sandbox.api_key();
  options.env["PATH"] = testing_support::QuaylockPathDir() + ":" + std::getenv("PATH");
  RunResult r = testing_support::Run("/bin/bash", {"-c", "set -euo pipefail\n" + script}, options);
  EXPECT_EQ(r.status, 0) << script << r.out << r.err;
  // Each rule was answered with its id; the sandbox's own log line shows the cut connection.
  for (const char* id : {R"("id":"f-1")", R"("id":"f-2")", R"("id":"f-3")"}) {
    EXPECT_NE(r.out.find(id), std::string::npos) << r.out;
  }
  EXPECT_NE(sandbox.Stderr().find("GET /api/delivery/external/v1/machines/m-12345 0 "), std::string::npos)
      << sandbox.Stderr();
}

}  // namespace
