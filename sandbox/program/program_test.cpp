// The quaylock-sandbox program as scripts use it: the start line, a request, a clean stop on
// SIGTERM, and the command line.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "sandbox/program/options.h"
#include "sandbox/store/key_digest.h"
#include "support/sandbox_process.h"

namespace quaylock::sandbox {
namespace {

using testing_support::ParseSandboxStart;
using testing_support::SandboxProcess;
using testing_support::SandboxStart;

TEST(SandboxProgram, PrintsTheStartLineServesAndStopsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto p = SandboxProcess::Launch(
        {"--api-key", "secret-key-123", "--machines", "10", "--listen", "127.0.0.1:0"});
    const std::string line = p->process().ReadLine();
    std::optional<SandboxStart> start = ParseSandboxStart(line);
    ASSERT_TRUE(start) << line;
    EXPECT_EQ(start->url, "http://127.0.0.1:" + std::to_string(start->port)) << line;
    EXPECT_EQ(start->api_key, "secret-key-123") << line;

    httplib::Client cli(start->host, start->port);
    httplib::Result res =
        cli.Get("/api/delivery/external/v1/machines/m-67890", {{"X-API-Key", "secret-key-123"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    p->process().Signal(sig);
    EXPECT_EQ(p->process().Wait(), 0);
    const std::string err = p->Stderr();
    EXPECT_NE(err.find("GET /api/delivery/external/v1/machines/m-67890 200 "), std::string::npos)
        << err;
    EXPECT_NE(err.find(sig == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGINT"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("secret-key-123"), std::string::npos) << "the key never reaches the log";
  }
}

TEST(SandboxProgram, GeneratesAKeyWhenNoneIsGiven) {
  auto p = SandboxProcess::Launch({"--machines", "2"});
  const std::string line = p->process().ReadLine();
  std::optional<SandboxStart> start = ParseSandboxStart(line);
  ASSERT_TRUE(start) << line;
  EXPECT_EQ(start->host, "127.0.0.1") << line;
  EXPECT_TRUE(std::regex_match(start->api_key, std::regex("sbx_[0-9a-f]{32}"))) << line;
  httplib::Client cli(start->host, start->port);
  httplib::Result res = cli.Post("/api/delivery/external/v1/echo", {{"X-API-Key", start->api_key}},
                                 R"({"message":"ping"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  p->process().Signal(SIGTERM);
  EXPECT_EQ(p->process().Wait(), 0);
  EXPECT_NE(GenerateApiKey(), GenerateApiKey());
}

TEST(SandboxProgram, HelpAndBadOptions) {
  {
    auto p = SandboxProcess::Launch({"--help"});
    EXPECT_TRUE(p->process().ReadLine().starts_with("quaylock-sandbox: a local, stateful stand-in"));
    EXPECT_EQ(p->process().Wait(), 0);
  }
  {
    auto p = SandboxProcess::Launch({"--machines", "1"});
    EXPECT_EQ(p->process().Wait(), 2);
    EXPECT_EQ(p->Stderr(),
              "quaylock-sandbox: invalid value \"1\" for --machines: expected 2 to 50000\n"
              "Run 'quaylock-sandbox --help' for usage.\n");
  }
}

// What a container's runtime runs: status 0 while the sandbox answers, 1 once it is gone
// (a wildcard address asked on loopback: tests/operator/check_operator_from.sh, in a
// namespace of its own).
TEST(SandboxProgram, HealthCheckSaysWhetherTheSandboxAnswers) {
  auto p = SandboxProcess::Launch({"--machines", "2"});
  std::optional<SandboxStart> start = ParseSandboxStart(p->process().ReadLine());
  ASSERT_TRUE(start);
  const std::string at = "127.0.0.1:" + std::to_string(start->port);
  {
    auto check = SandboxProcess::Launch({"--health-check", at});
    EXPECT_EQ(check->process().Wait(), 0) << check->Stderr();
  }
  p->process().Signal(SIGTERM);
  ASSERT_EQ(p->process().Wait(), 0);
  auto check = SandboxProcess::Launch({"--health-check", at});
  EXPECT_EQ(check->process().Wait(), 1);
  EXPECT_TRUE(check->Stderr().starts_with("quaylock-sandbox: not healthy: http://127.0.0.1:" +
                                          std::to_string(start->port) + ": "))
      << check->Stderr();
}

TEST(ParseCommandLine, AcceptsBothFormsAndRefusesBadValues) {
  Result<CommandLine> cl = ParseCommandLine({"--listen", "[::1]:8080", "--api-key=a", "--api-key",
                                             "b", "--seed", "18446744073709551615", "--machines=2",
                                             "--fail-rate", "0.25", "--latency", "0"});
  ASSERT_TRUE(cl.has_value()) << cl.error().message();
  EXPECT_EQ(cl->server.host, "::1");
  EXPECT_EQ(cl->server.port, 8080);
  EXPECT_EQ(cl->server.api_keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cl->server.seed, 18446744073709551615ULL);
  EXPECT_EQ(cl->server.machines, 2);
  EXPECT_EQ(cl->server.fail_rate, 0.25);
  EXPECT_FALSE(cl->help);
  EXPECT_FALSE(cl->health_check);
  EXPECT_TRUE(ParseCommandLine({"-h"})->help);
  Result<CommandLine> image = ParseCommandLine(
      {"--operator-from", "10.0.0.0/8", "--operator-from=fc00::/7", "--health-check", ":8080"});
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->server.operator_from.size(), 2u);
  EXPECT_TRUE(image->health_check);
  EXPECT_EQ(image->health_host, "127.0.0.1");
  EXPECT_EQ(image->health_port, 8080);
  Result<CommandLine> world = ParseCommandLine(
      {"--clock", "2030-01-01T02:00:00+02:00", "--autopilot", "--autopilot-absent", "customer=0.5"});
  ASSERT_TRUE(world.has_value()) << world.error().message();
  EXPECT_EQ(world->clock_start, 1893456000) << "2030-01-01T00:00:00Z";
  EXPECT_TRUE(world->server.autopilot.enabled);
  EXPECT_EQ(world->server.autopilot.courier_absent, kDefaultCourierAbsent);
  EXPECT_EQ(world->server.autopilot.customer_absent, 0.5);
  EXPECT_FALSE(ParseCommandLine({})->server.autopilot.enabled);
  EXPECT_FALSE(ParseCommandLine({})->clock_start);
  // No name is looked up: localhost is the program's own 127.0.0.1, as an empty host is.
  for (const char* listen : {"localhost:1", "LocalHost:1", ":1"}) {
    EXPECT_EQ(ParseCommandLine({"--listen", listen})->server.host, "127.0.0.1") << listen;
  }

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--port", "1"}, "unknown option --port"},
      {{"serve"}, "unexpected argument \"serve\""},
      {{"--seed"}, "--seed needs a value"},
      {{"--seed", "-1"}, "invalid value \"-1\" for --seed: expected a whole number"},
      {{"--listen", "8080"}, "invalid value \"8080\" for --listen: expected HOST:PORT"},
      {{"--listen", "localhost:65536"},
       "invalid value \"localhost:65536\" for --listen: the port must be 0 to 65535"},
      {{"--listen", "sandbox.example:8080"},
       "invalid value \"sandbox.example:8080\" for --listen: the host must be an IP address or "
       "localhost (names are not looked up)"},
      {{"--listen", "[::1:8080"},
       "invalid value \"[::1:8080\" for --listen: the host must be an IP address or localhost "
       "(names are not looked up)"},
      {{"--fail-rate", "1.5"}, "invalid value \"1.5\" for --fail-rate: expected 0 to 1"},
      {{"--fail-rate", "nan"}, "invalid value \"nan\" for --fail-rate: expected 0 to 1"},
      {{"--latency", "-5"},
       "invalid value \"-5\" for --latency: expected 0 to 600000 milliseconds"},
      {{"--api-key="}, "invalid value \"\" for --api-key: a key cannot be empty"},
      {{"--operator-from", "10.1.2.3/8"},
       "invalid value \"10.1.2.3/8\" for --operator-from: the address has bits set beyond its "
       "prefix length"},
      {{"--clock", "2030-02-30T00:00:00Z"},
       "invalid value \"2030-02-30T00:00:00Z\" for --clock: expected an RFC 3339 time such as "
       "2030-01-01T00:00:00Z"},
      {{"--clock", "2030-01-01 00:00:00"},
       "invalid value \"2030-01-01 00:00:00\" for --clock: expected an RFC 3339 time such as "
       "2030-01-01T00:00:00Z"},
      {{"--autopilot-absent", "courier=2"},
       "invalid value \"courier=2\" for --autopilot-absent: expected courier=R,customer=R with "
       "rates 0 to 1"},
      {{"--autopilot-absent", "driver=0.1"},
       "invalid value \"driver=0.1\" for --autopilot-absent: expected courier=R,customer=R with "
       "rates 0 to 1"},
      {{"--health-check", "127.0.0.1:0"},
       "invalid value \"127.0.0.1:0\" for --health-check: the port must be 1 to 65535"},
  };
  for (const Case& c : cases) {
    Result<CommandLine> bad = ParseCommandLine(c.args);
    ASSERT_FALSE(bad.has_value()) << c.message;
    EXPECT_EQ(bad.error().message(), c.message);
  }
}

}  // namespace
}  // namespace quaylock::sandbox
