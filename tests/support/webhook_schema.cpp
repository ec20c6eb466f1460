#include "support/webhook_schema.h"

#include <gtest/gtest.h>

#include "support/node_verdicts.h"
#include "support/process.h"

namespace testing_support {

std::vector<std::string> CheckWebhookPayloads(const std::vector<std::string>& bodies) {
  const std::string ajv = std::string(QL_NPM_MODULES) + "/ajv/package.json";
  if (ReadFile(ajv).empty()) return {"checker: " + ajv + " is missing: run scripts/npm-tools"};
  std::string lines;
  for (const std::string& body : bodies) {
    // A body is one line as the sandbox writes it; a line break inside would split it.
    lines += body.find('\n') == std::string::npos ? body : std::string("a body of several lines");
    lines += '\n';
  }
  return RunNodeVerdicts(QL_WEBHOOK_SCHEMA_CHECKER, {QL_OPENAPI_DESCRIPTION}, lines, bodies.size(), "checker");
}

void ExpectWebhookPayloadsDescribed(const std::vector<std::string>& bodies) {
  if (bodies.empty()) return;
  const std::vector<std::string> verdicts = CheckWebhookPayloads(bodies);
  if (verdicts.size() != bodies.size()) {
    ADD_FAILURE() << verdicts.front();
    return;
  }
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (!verdicts[i].empty()) ADD_FAILURE() << "a webhook body outside the API description: " << verdicts[i] << "\n" << bodies[i];
  }
}

}  // namespace testing_support
