#pragma once

// The test helpers written for Node.js (the webhook verifier, the payload checker): each reads
// one JSON line per item on standard input and writes one line per item, "ok" or why not.

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// Runs `script` with `args` and the npm tools of build/npm on `lines` (one per item); one
// verdict per item, "" for "ok". A whole failure (no Node.js, a verdict missing) is one entry
// that says so, beginning "`who`:".
std::vector<std::string> RunNodeVerdicts(const std::string& script, const std::vector<std::string>& args,
                                         const std::string& lines, size_t items, std::string_view who);

}  // namespace testing_support
