// The program through a real forward proxy: plain HTTP forwarded, HTTPS (HTTP/2) tunnelled
// with CONNECT, a proxy that refuses, and a proxy that is gone. The API is addressed by a
// made-up name that only the proxy resolves (to 127.0.0.1): quaylock sends loopback hosts
// direct and could not resolve the name itself, so a success proves the proxy carried it.

#include <gtest/gtest.h>


#include "support/net.h"
#include "support/nginx.h"
#include "support/operation_run.h"
#include "support/tinyproxy.h"

namespace {

using testing_support::APIRun;
using testing_support::kAPIPath;
using testing_support::Nginx;
using testing_support::Reply;
using testing_support::RunResult;
using testing_support::Tinyproxy;

const std::string kHost = "api.quaylock.test";
const std::vector<std::string> kGet = {"get-reservation", "--reservation-id", "r-7"};
const std::string kAnswer = R"({"reservation_id":"r-7","cells":[1,2.50]})";
const std::string kPrinted = "{\n  \"reservation_id\": \"r-7\",\n  \"cells\": [\n    1,\n    2.50\n  ]\n}\n";

std::string Base(const std::string& scheme, int port) {
  return scheme + "://" + kHost + ":" + std::to_string(port);
}

TEST(RealProxy, ForwardsPlainHTTP) {
  APIRun api;
  Tinyproxy proxy({kHost});
  ASSERT_EQ(proxy.error(), "");
  const std::string base = Base("http", api.server.port());
  for (const char* var : {"HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(var);
    api.server.Enqueue(Reply::JSON(200, kAnswer));
    RunResult r = api.Run(kGet, {{"DELIVERY_API_URL", base}, {var, proxy.url()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kPrinted);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(api.server.requests().empty());
    EXPECT_EQ(api.server.requests().back().target, kAPIPath + "/reservations/r-7");
    EXPECT_EQ(api.server.requests().back().Header("X-Api-Key"), testing_support::kTestAPIKey);
  }
  EXPECT_NE(proxy.log().find("GET " + base + kAPIPath + "/reservations/r-7 HTTP/1.1"), std::string::npos)
      << proxy.log();
}

TEST(RealProxy, TunnelsHTTPSWithHTTP2) {
  if (testing_support::WindowsProgram()) {
    GTEST_SKIP() << "the Windows program's TLS (Schannel) never offers HTTP/2 under Wine; "
                    "tests/windows/ checks its HTTPS";
  }
  APIRun api;
  Nginx nginx(api.server.port(), {kHost});
  ASSERT_EQ(nginx.error(), "");
  Tinyproxy proxy({kHost});
  ASSERT_EQ(proxy.error(), "");
  api.server.Enqueue(Reply::JSON(200, kAnswer));
  std::vector<std::string> args = kGet;
  args.push_back("--trace");
  RunResult r = api.Run(args, {{"DELIVERY_API_URL", Base("https", nginx.port())},
                               {"HTTPS_PROXY", proxy.url()},
                               {"SSL_CERT_FILE", nginx.ca_file()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kPrinted);
  EXPECT_NE(r.err.find("\nHTTP/2.0 200 OK\r\n"), std::string::npos) << r.err;
  ASSERT_EQ(api.server.request_count(), 1u);
  EXPECT_EQ(api.server.requests()[0].Header("X-Api-Key"), testing_support::kTestAPIKey);
  EXPECT_NE(proxy.log().find("CONNECT " + kHost + ":" + std::to_string(nginx.port())), std::string::npos)
      << proxy.log();
}

// A proxy that answers 403, and a proxy address where nothing listens: the API is never
// reached, and the run ends with the message for what happened.
TEST(RealProxy, RefusedOrGone) {
  APIRun api;
  Nginx nginx(api.server.port(), {kHost});
  ASSERT_EQ(nginx.error(), "");
  Tinyproxy refusing({kHost}, true);
  ASSERT_EQ(refusing.error(), "");
  const std::string gone = "http://127.0.0.1:" + std::to_string(testing_support::FreeLoopbackPort());
  const std::string http_url = Base("http", api.server.port()) + kAPIPath + "/reservations/r-7";
  const std::string https_url = Base("https", nginx.port()) + kAPIPath + "/reservations/r-7";
  const std::string after4 = "get reservation request failed: request failed after 4 attempts: request failed: ";
  const struct {
    std::string label;
    std::string var, proxy, base;
    std::string message;  // the last line of standard error
  } cases[] = {
      // A refusal of a forwarded request is the proxy's answer: an API error, not retried.
      {"refused http", "HTTP_PROXY", refusing.url(), Base("http", api.server.port()),
       "get reservation request failed: API error 403: " + std::string(Tinyproxy::kRefusal)},
      // A refused tunnel is no answer from the API: a transport failure, retried.
      {"refused https", "HTTPS_PROXY", refusing.url(), Base("https", nginx.port()),
       after4 + "Get \"" + https_url + "\": CONNECT tunnel failed, response 403"},
      {"gone http", "HTTP_PROXY", gone, Base("http", api.server.port()),
       after4 + "Get \"" + http_url + "\": proxyconnect " + gone + ": connection refused"},
      {"gone https", "HTTPS_PROXY", gone, Base("https", nginx.port()),
       after4 + "Get \"" + https_url + "\": proxyconnect " + gone + ": connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult r = api.Run(kGet, {{"DELIVERY_API_URL", c.base}, {c.var, c.proxy},
                                 {"SSL_CERT_FILE", nginx.ca_file()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_GE(r.err.size(), c.message.size() + 1);
    EXPECT_EQ(r.err.substr(r.err.size() - c.message.size() - 1), c.message + "\n") << r.err;
  }
  EXPECT_EQ(api.server.request_count(), 0u);
}

}  // namespace
