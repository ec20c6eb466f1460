// The program over HTTPS straight to nginx: HTTP/2 through TLS when SSL_CERT_FILE names the
// authority that signed the server's certificate, and no request at all when it does not.

#include <gtest/gtest.h>

#include "support/nginx.h"
#include "support/operation_run.h"

namespace {

using testing_support::APIRun;
using testing_support::Nginx;
using testing_support::Reply;
using testing_support::RunResult;

TEST(TLS, HTTPSWithHTTP2TrustsOnlyTheAuthorityGiven) {
  APIRun api;
  Nginx nginx(api.server.port());
  ASSERT_EQ(nginx.error(), "");
  const std::vector<std::string> args = {"get-reservation", "--reservation-id", "r-7", "--trace"};

  api.server.Enqueue(Reply::JSON(200, R"({"reservation_id":"r-7"})"));
  RunResult ok = api.Run(args, {{"DELIVERY_API_URL", nginx.url()}, {"SSL_CERT_FILE", nginx.ca_file()}});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "{\n  \"reservation_id\": \"r-7\"\n}\n");
  EXPECT_NE(ok.err.find("\nHTTP/2.0 200 OK\r\n"), std::string::npos) << ok.err;
  ASSERT_EQ(api.server.request_count(), 1u);

  // Another authority, and none given: the system's roots do not know the throwaway one.
  for (const auto& ca : {std::optional<std::string>(nginx.other_ca_file()), std::optional<std::string>()}) {
    SCOPED_TRACE(ca.value_or("no SSL_CERT_FILE"));
    RunResult refused = api.Run(args, {{"DELIVERY_API_URL", nginx.url()}, {"SSL_CERT_FILE", ca}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("Error: get reservation request failed: "), std::string::npos) << refused.err;
  }
  EXPECT_EQ(api.server.request_count(), 1u);
}

}  // namespace
