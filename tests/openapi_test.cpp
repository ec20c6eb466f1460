// The sandbox's API description (sandbox/openapi.json) checked by tools no one here wrote: a
// linter, and a validating proxy in front of a real sandbox through which every operation
// command and every help example runs, and the operator endpoints of the clock, the keypad and
// the webhooks. Neither a request of quaylock nor an answer of the sandbox may break the
// description. The tools come from scripts/npm-tools.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/help_examples.h"
#include "support/net.h"
#include "support/process.h"
#include "support/sandbox_process.h"
#include "support/webhook_receiver.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunQuaylock;
using testing_support::RunResult;
using testing_support::SandboxProcess;

std::string Tool(const std::string& name) {
  const std::string path = std::string(QL_NPM_BIN) + "/" + name;
  if (testing_support::ReadFile(path).empty()) {
    ADD_FAILURE() << path << " is missing: run scripts/npm-tools (scripts/deps runs it)";
  }
  return path;
}

TEST(OpenApiDescription, LintsWithoutErrorsAndIsWhatTheSandboxServes) {
  RunResult lint = testing_support::Run(Tool("redocly"), {"lint", QL_OPENAPI_FILE});
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_NE((lint.out + lint.err).find("Your API description is valid"), std::string::npos) << lint.out << lint.err;

  SandboxProcess sandbox;
  RunResult served = testing_support::Run(testing_support::FindProgram("curl"), {"-sS", "-D", "-", sandbox.url() + "/openapi.json"});
  ASSERT_EQ(served.status, 0) << served.err;
  EXPECT_NE(served.out.find("Content-Type: application/json"), std::string::npos) << served.out;
  EXPECT_TRUE(served.out.ends_with("\r\n\r\n" + testing_support::ReadFile(QL_OPENAPI_FILE)));
}

// The validating proxy in front of `sandbox`, refusing (with an error status) any request or
// answer that breaks the description; stopped by the destructor.
class ValidatingProxy {
 public:
  explicit ValidatingProxy(const SandboxProcess& sandbox)
      : port_(testing_support::FreeLoopbackPort()),
        log_(testing_support::MakeTempDir() + "/prism.log"),
        child_({Tool("prism"), "proxy", "--errors", "-h", "127.0.0.1", "-p", std::to_string(port_),
                QL_OPENAPI_FILE, sandbox.url()},
               testing_support::OutputTo(log_)) {
    // Node takes a few seconds to start on a busy machine.
    for (int i = 0; i < 1200 && child_.Running(); ++i) {
      if (const int fd = testing_support::ConnectLoopback(port_); fd >= 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("the validating proxy did not start:\n" + Log());
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Log() const { return testing_support::ReadFile(log_); }
  // The proxy's reports of requests or answers that broke the description.
  std::vector<std::string> Violations() const {
    std::vector<std::string> out;
    const std::string log = Log();
    for (size_t at = 0, eol; at < log.size(); at = eol + 1) {
      eol = log.find('\n', at);
      if (eol == std::string::npos) eol = log.size();
      const std::string line = log.substr(at, eol - at);
      // At start the proxy lists every path with made-up values ("/_sandbox/webhooks/error/
      // redeliver" now and then): those lines report nothing.
      if (line.find("[CLI]") != std::string::npos && line.find(" info ") != std::string::npos) continue;
      if (line.find("error") != std::string::npos || line.find("VIOLATION") != std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }

 private:
  int port_;
  std::string log_;
  testing_support::ChildProcess child_;
};

std::string ReservationId(const std::string& answer) {
  std::smatch m;
  return std::regex_search(answer, m, std::regex(R"re("reservation_id": "([^"]+)")re")) ? m[1].str() : "";
}

TEST(OpenApiDescription, EveryCommandAndHelpExampleKeepsToItThroughAValidatingProxy) {
  SandboxProcess sandbox({"--api-key", "sbx-openapi-key-3"});
  ValidatingProxy proxy(sandbox);
  RunOptions options;
  options.env["DELIVERY_API_KEY"] = sandbox.api_key();
  options.env["DELIVERY_API_URL"] = proxy.url();
  options.env["PATH"] = testing_support::QuaylockPathDir() + ":" + std::getenv("PATH");

  // Every example of every command's help, as written, through a real shell.
  size_t examples = 0;
  for (const std::string& command : testing_support::HelpCommandNames(RunQuaylock({"--help"}).out)) {
    for (const std::string& example :
         testing_support::HelpExampleCommands(RunQuaylock({command, "--help"}).out)) {
      RunResult r = testing_support::Run("/bin/bash", {"-c", example}, options);
      EXPECT_EQ(r.status, 0) << example << "\n" << r.err;
      ++examples;
    }
  }
  EXPECT_EQ(examples, 42u);

  // Then each operation on reservations of its own, through every state and the errors the
  // description names, so that each answer shape is checked at least once.
  const std::string packaging =
      R"({"width":120.5,"height":80,"depth":45,"weight":750,"cooling_required":true})";
  auto create = [&](const std::string& order) {
    RunResult r = RunQuaylock({"create-reservation", "--machine-id", "m-12345", "--platform-order-id",
                               order, "--packaging", packaging, "--notes", "n", "--eta-minutes", "5",
                               "--webhook-url", "https://platform.invalid/hook",
                               "--grace-period-dropoff", "30", "--grace-period-pickup", "0"},
                              options);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReservationId(r.out);
  };
  const std::string a = create("openapi-a");
  const std::string b = create("openapi-b");
  const std::string c = create("openapi-c");
  struct Case {
    std::vector<std::string> args;
    int status;           // quaylock's exit status
    std::string error;    // in standard error when it fails
  } cases[] = {
      {{"create-reservation", "--machine-id", "m-12345", "--platform-order-id", "openapi-a",
        "--packaging", packaging, "--notes", "n", "--eta-minutes", "5", "--webhook-url",
        "https://platform.invalid/hook", "--grace-period-dropoff", "30", "--grace-period-pickup",
        "0"}, 0, ""},  // the repeat: 200
      {{"create-reservation", "--machine-id", "m-12345", "--platform-order-id", "openapi-a",
        "--packaging", packaging}, 1, "API error 409"},  // the repeat with another body
      {{"create-reservation", "--machine-id", "m-67890", "--platform-order-id", "openapi-a",
        "--packaging", packaging}, 1, "API error 409"},
      {{"create-reservation", "--machine-id", "m-00000", "--platform-order-id", "openapi-x",
        "--packaging", packaging}, 1, "API error 404"},
      {{"get-machine", "--machine-id", "m-67890"}, 0, ""},
      {{"get-machine", "--machine-id", "m-nope"}, 1, "API error 404"},
      {{"search-machines", "--latitude", "37.7749", "--longitude", "-122.4194", "--radius", "3000",
        "--packaging-width", "30", "--packaging-height", "20", "--packaging-depth", "15",
        "--packaging-weight", "5", "--cooling-required=false", "--heating-required",
        "--only-available-lockers", "--limit", "3"}, 0, ""},
      {{"get-reservation", "--reservation-id", a}, 0, ""},
      {{"manually-open-door", "--reservation-id", a, "--reason", "stuck"}, 0, ""},
      {{"dropoff", "--reservation-id", a}, 0, ""},
      {{"dropoff", "--reservation-id", a}, 1, "API error 409"},
      {{"pickup", "--reservation-id", a}, 0, ""},
      {{"dropoff", "--reservation-id", b}, 0, ""},
      {{"abandon-pickup", "--reservation-id", b}, 0, ""},
      {{"cancel-reservation", "--reservation-id", c}, 0, ""},
      {{"manually-open-door", "--reservation-id", c}, 1, "API error 409"},
      {{"get-reservation", "--reservation-id", "res-nope"}, 1, "API error 404"},
      {{"list-ongoing-reservations", "--page-size", "1", "--created-after", "0"}, 0, ""},
      {{"list-ongoing-reservations", "--page-token", "not-ours"}, 1, "API error 400"},
      {{"request-maintenance", "--machine-id", "m-12345", "--cell-id", "cell-12345-02",
        "--reservation-id", b, "--notes", "door sticks", "--block-cell-immediately",
        "--platform-reference-id", "ticket-9"}, 0, ""},
      {{"request-maintenance", "--machine-id", "m-nope", "--notes", "gone"}, 1, "API error 404"},
      {{"echo", "--message", "still there"}, 0, ""},
  };
  for (const Case& k : cases) {
    RunResult r = RunQuaylock(k.args, options);
    EXPECT_EQ(r.status, k.status) << k.args[0] << " " << k.args[2] << "\n" << r.err;
    if (!k.error.empty()) {
      EXPECT_NE(r.err.find(k.error), std::string::npos) << r.err;
    }
  }
  // The page token of a full first page leads on through the proxy too.
  RunResult first = RunQuaylock({"list-ongoing-reservations", "--page-size", "1"}, options);
  std::smatch token;
  ASSERT_TRUE(std::regex_search(first.out, token, std::regex(R"re("next_page_token": "([^"]+)")re")))
      << first.out;
  EXPECT_EQ(RunQuaylock({"list-ongoing-reservations", "--page-size", "1", "--page-token", token[1]},
                        options).status, 0);

  // The fault rules' endpoints, and the answers a rule makes in place of an operation's.
  const std::string curl = testing_support::FindProgram("curl");
  auto faults = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-sS", "-o", "/dev/null", "-w", "%{http_code}"};
    all.insert(all.end(), args.begin(), args.end());
    return testing_support::Run(curl, all, options).out;
  };
  EXPECT_EQ(faults({"-X", "POST", proxy.url() + "/_sandbox/faults", "-H", "Content-Type: application/json",
                    "-d", R"({"method":"POST","path":"/api/**","answer":429,"retry_after":0,"count":1})"}),
            "201");
  EXPECT_EQ(faults({"-X", "POST", proxy.url() + "/_sandbox/faults", "-H", "Content-Type: application/json",
                    "-d", R"({"path":"/nothing","delay_ms":1,"rate":0.5})"}),
            "201");
  EXPECT_EQ(faults({proxy.url() + "/_sandbox/faults"}), "200");
  EXPECT_EQ(RunQuaylock({"echo", "--message", "past a 429"}, options).status, 0);
  EXPECT_EQ(faults({"-X", "DELETE", proxy.url() + "/_sandbox/faults/f-1"}), "404");  // used up
  EXPECT_EQ(faults({"-X", "DELETE", proxy.url() + "/_sandbox/faults/f-2"}), "200");
  EXPECT_EQ(faults({"-X", "DELETE", proxy.url() + "/_sandbox/faults"}), "200");

  EXPECT_EQ(proxy.Violations(), std::vector<std::string>{}) << proxy.Log();
}

// The sandbox's own endpoints of the clock, the keypad and the webhook deliveries, through the
// proxy, each answer the description gives them met at least once.
TEST(OpenApiDescription, OperatorEndpointsKeepToItThroughAValidatingProxy) {
  testing_support::WebhookReceiver receiver;
  SandboxProcess sandbox({"--clock", "2030-01-01T00:00:00Z", "--api-key", "sbx-openapi-key-4"});
  ValidatingProxy proxy(sandbox);
  RunOptions options;
  options.env["DELIVERY_API_KEY"] = sandbox.api_key();
  options.env["DELIVERY_API_URL"] = proxy.url();
  RunResult created = RunQuaylock({"create-reservation", "--machine-id", "m-12345", "--platform-order-id", "openapi-hooks",
                                   "--packaging", R"({"width":100,"height":100,"depth":100,"weight":100})",
                                   "--webhook-url", receiver.url()},
                                  options);
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string id = ReservationId(created.out);
  auto code = [&](const char* which) {
    std::smatch m;
    const std::string key = std::string("\"") + which + R"re(": "([0-9]{6})")re";
    return std::regex_search(created.out, m, std::regex(key)) ? m[1].str() : "";
  };
  const std::string dropoff = code("dropoff_code"), pickup = code("pickup_code");
  ASSERT_FALSE(dropoff.empty());
  ASSERT_FALSE(pickup.empty());

  auto send = [&](const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string& to = "") {
    std::vector<std::string> args = {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", method};
    if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    args.push_back((to.empty() ? proxy.url() : to) + path);
    return testing_support::Run(testing_support::FindProgram("curl"), args).out;
  };
  // What the description refuses the proxy refuses too; the sandbox answers them 400, as described.
  EXPECT_EQ(send("POST", "/_sandbox/machines/m-12345/keypad", R"({"digits":"1"})", sandbox.url()), "400");
  EXPECT_EQ(send("POST", "/_sandbox/clock", R"({"advance_seconds":0})", sandbox.url()), "400");
  EXPECT_EQ(send("GET", "/_sandbox/webhooks?state=lost", "", sandbox.url()), "400");
  struct Call {
    std::string method, path, body;
    std::string status;  // what the proxy passed back
  } calls[] = {
      {"GET", "/_sandbox/clock", "", "200"},
      {"POST", "/_sandbox/machines/m-12345/keypad", R"({"code":")" + pickup + "\"}", "409"},  // before the drop-off
      {"POST", "/_sandbox/machines/m-12345/keypad", R"({"code":"000000"})", "404"},
      {"POST", "/_sandbox/machines/m-nope/keypad", R"({"code":"123456"})", "404"},
      {"POST", "/_sandbox/machines/m-12345/keypad", R"({"code":")" + dropoff + "\"}", "200"},
      {"POST", "/_sandbox/machines/m-12345/keypad", R"({"code":")" + pickup + "\"}", "200"},
      {"POST", "/_sandbox/clock", R"({"advance_seconds":3600})", "200"},  // past the pick-up grace period
      {"GET", "/_sandbox/webhooks?reservation_id=" + id + "&type=reservation.completed&state=delivered&wait=30", "", "200"},
      {"GET", "/_sandbox/webhooks/secret", "", "200"},
      {"POST", "/_sandbox/webhooks/msg_00000000000000000000000000000000/redeliver", "", "404"},
  };
  for (const Call& c : calls) EXPECT_EQ(send(c.method, c.path, c.body), c.status) << c.method << " " << c.path;

  // A real event sent again, the log with its attempts, then cleared.
  ASSERT_TRUE(receiver.WaitForDeliveries(4, std::chrono::seconds(30)));
  const std::string event = receiver.deliveries()[0].id;
  EXPECT_EQ(send("POST", "/_sandbox/webhooks/" + event + "/redeliver"), "202");
  ASSERT_TRUE(receiver.WaitForDeliveries(5, std::chrono::seconds(30)));
  EXPECT_EQ(send("GET", "/_sandbox/webhooks?id=" + event + "&limit=5"), "200");
  EXPECT_EQ(send("GET", "/_sandbox/webhooks?reservation_id=" + id), "200");
  EXPECT_EQ(send("DELETE", "/_sandbox/webhooks"), "200");
  EXPECT_EQ(proxy.Violations(), std::vector<std::string>{}) << proxy.Log();
}

}  // namespace
