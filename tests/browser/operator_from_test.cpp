// The console and the operator endpoints under the names --operator-from admits, in a real
// browser: the console works under a one-label name (a container's), while a page of another
// origin can neither read them nor act, and a rebinding site's name gets nothing at all. The
// names are mapped to 127.0.0.1 inside Chromium only; nothing is looked up.

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "support/browser.h"
#include "support/net.h"
#include "support/process.h"
#include "support/sandbox_process.h"

namespace {

using testing_support::Browser;
using testing_support::SandboxProcess;

TEST(OperatorFromInBrowser, OneLabelNameServesOtherOriginsAndRebindingNamesDoNot) {
  // Any network turns the wider Host rule on; the browser itself is this machine's.
  SandboxProcess sandbox({"--operator-from", "192.0.2.0/24", "--machines", "4"});
  const std::string port = std::to_string(sandbox.port());
  Browser browser({"--host-resolver-rules=MAP sandbox 127.0.0.1, MAP elsewhere 127.0.0.1, "
                   "MAP rebind.example 127.0.0.1"});
  const std::string settings = "http://sandbox:" + port + "/_sandbox/settings";
  // What the sandbox holds, asked from outside the browser.
  auto latency = [&] {
    testing_support::RunResult r = testing_support::Run(
        testing_support::FindProgram("curl"), {"-sS", sandbox.url() + "/_sandbox/settings"});
    json::Result<json::Value> v = json::Parse(r.out);
    const json::Value* ms = v ? v->Find("latency_ms") : nullptr;
    return ms != nullptr ? ms->text : r.out + r.err;
  };

  // Its own page, under the container's name: it reads and acts.
  browser.Open("http://sandbox:" + port + "/");
  EXPECT_EQ(browser.Eval("fetch('/_sandbox/settings').then(r => r.status)").text, "200");
  EXPECT_EQ(browser.Eval("fetch('/_sandbox/settings', {method: 'POST', body: '{\"latency_ms\":7}'})"
                         ".then(r => r.status)").text, "200");
  EXPECT_EQ(latency(), "7");

  // Another origin: the browser refuses it the answer, and the sandbox the action.
  browser.Open("http://elsewhere:" + port + "/");
  EXPECT_EQ(browser.Eval("fetch('" + settings + "').then(() => 'read', () => 'refused')").text,
            "refused");
  browser.Eval("fetch('" + settings + "', {method: 'POST', mode: 'no-cors', body: '{\"latency_ms\":0}'})"
               ".then(() => true, () => true)");
  EXPECT_EQ(latency(), "7");

  // A site's name rebound to the sandbox: its page and its requests are refused.
  browser.Open("http://rebind.example:" + port + "/");
  EXPECT_EQ(browser.Eval("fetch('/_sandbox/settings').then(r => r.status)").text, "403");
  EXPECT_EQ(browser.Eval("fetch('/_sandbox/settings', {method: 'POST', body: '{\"latency_ms\":0}'})"
                         ".then(r => r.status)").text, "403");
  EXPECT_EQ(latency(), "7");
  browser.Open("about:blank");
}

}  // namespace
