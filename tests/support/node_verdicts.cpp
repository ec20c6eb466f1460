#include "support/node_verdicts.h"

#include <sstream>

#include "support/net.h"
#include "support/process.h"

namespace testing_support {

std::vector<std::string> RunNodeVerdicts(const std::string& script, const std::vector<std::string>& args,
                                         const std::string& lines, size_t items, std::string_view who) {
  RunOptions options;
  options.stdin_data = lines;
  options.env["QL_NPM_MODULES"] = QL_NPM_MODULES;
  options.timeout_seconds = 60;
  std::vector<std::string> argv = {script};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = Run(FindProgram("node"), argv, options);
  std::vector<std::string> verdicts;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) verdicts.push_back(line == "ok" ? "" : line);
  if (verdicts.size() != items) {
    return {std::string(who) + ": exit " + std::to_string(r.status) + ", " + std::to_string(verdicts.size()) +
            " verdicts for " + std::to_string(items) + " items: " + r.err};
  }
  return verdicts;
}

}  // namespace testing_support
