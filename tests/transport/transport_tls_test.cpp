// The client over its real libcurl transport through nginx: TLS with the certificate
// authorities from SSL_CERT_FILE or a hashed SSL_CERT_DIR, HTTP/2, the key kept from a
// downgrading redirect, and HTTPS through a tunnelling proxy. Backoff waits are recorded, not
// slept.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/client.h"
#include "support/net.h"
#include "support/nginx.h"
#include "support/process.h"
#include "support/proxy.h"
#include "support/transport_fixture.h"

namespace quaylock::client {
namespace {

using testing_support::ForwardProxy;
using testing_support::kKey;
using testing_support::Nginx;
using testing_support::Reply;
using testing_support::ScopedEnv;
using testing_support::TransportTest;
using testing_support::With;

class TLSTest : public TransportTest {
 protected:
  Nginx nginx{api.port(), {"api.quaylock.test"}};
};

TEST_F(TLSTest, HTTP2WithTheCertificateAuthorityFromSSLCertFile) {
  ASSERT_EQ(nginx.error(), "");
  env.Set("SSL_CERT_FILE", nginx.ca_file());
  api.Enqueue(Reply::JSON(200, R"({"ok":true})"));
  api.Enqueue(Reply::JSON(404, ""));
  auto client = Make(nginx.url(), With([](Settings& c) { c.Trace = true; }));

  RawMessage raw;
  ASSERT_TRUE(client->GET("/api/m/1", &raw)) << err.str();
  EXPECT_EQ(raw.value, R"({"ok":true})");
  EXPECT_NE(err.str().find("=== HTTP Response ===\nHTTP/2.0 200 OK\r\n"), std::string::npos);

  err.clear();
  auto r = client->GET("/api/m/2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "API error 404: Resource not found.");
  EXPECT_NE(err.str().find("=== HTTP Response ===\nHTTP/2.0 404 Not Found\r\n"), std::string::npos);
  EXPECT_NE(err.str().find("Status: 404 Not Found\n"), std::string::npos);

  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("X-Api-Key"), kKey);
  EXPECT_EQ(reqs[0].Header("X-Request-Id").size(), 36u);
  EXPECT_EQ(reqs[0].target, "/api/m/1");
}

TEST_F(TLSTest, AnUntrustedCertificateIsARetriedTransportFailure) {
  ASSERT_EQ(nginx.error(), "");
  for (bool other_ca : {true, false}) {
    SCOPED_TRACE(other_ca ? "another authority" : "the system's authorities");
    if (other_ca) env.Set("SSL_CERT_FILE", nginx.other_ca_file());
    else env.Unset("SSL_CERT_FILE");
    auto r = Make(nginx.url())->GET("/api/x");
    ASSERT_FALSE(r);
    const std::string prefix = "request failed after 4 attempts: request failed: Get \"" +
                               nginx.url() + "/api/x\": SSL certificate problem: ";
    EXPECT_EQ(r.error().message().rfind(prefix, 0), 0u) << r.error().message();
  }
  EXPECT_EQ(api.request_count(), 0u);
}

TEST_F(TLSTest, AHashedFolderFromSSLCertDirIsTrusted) {
  // Without SSL_CERT_FILE only a hashed folder is consulted (the system's, or this one).
  ASSERT_EQ(nginx.error(), "");
  std::string dir = (std::filesystem::temp_directory_path() / "quaylock-certs-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove{dir};
  std::filesystem::copy_file(nginx.ca_file(), dir + "/quaylock-test-ca.pem");
  testing_support::RunOptions options;
  options.cwd = dir;
  auto rehash = testing_support::Run(testing_support::FindProgram("openssl"), {"rehash", dir}, options);
  ASSERT_EQ(rehash.status, 0) << rehash.err;
  env.Set("SSL_CERT_DIR", dir);
  EXPECT_TRUE(Make(nginx.url())->GET("/api/x"));
  EXPECT_EQ(api.request_count(), 1u);
}

TEST_F(TLSTest, TheKeyIsNotCarriedFromHTTPSDownToHTTP) {
  ASSERT_EQ(nginx.error(), "");
  env.Set("SSL_CERT_FILE", nginx.ca_file());
  api.Enqueue(Reply::Redirect(302, api.url() + "/plain"));
  auto client = Make(nginx.url());
  ASSERT_TRUE(client->GET("/secure"));
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("X-Api-Key"), kKey);
  EXPECT_EQ(reqs[1].target, "/plain");
  EXPECT_EQ(reqs[1].HeaderCount("X-Api-Key"), 0u);
}

TEST_F(TLSTest, HTTPSProxyTunnelsInBothLetterCases) {
  ASSERT_EQ(nginx.error(), "");
  env.Set("SSL_CERT_FILE", nginx.ca_file());
  ForwardProxy proxy({{"api.quaylock.test", nginx.port()}});
  const std::string authority = "api.quaylock.test:" + std::to_string(nginx.port());
  for (const char* var : {"HTTPS_PROXY", "https_proxy"}) {
    SCOPED_TRACE(var);
    ScopedEnv scoped;
    scoped.Set(var, proxy.url());
    // An http proxy setting must not be used for an https URL.
    scoped.Set("HTTP_PROXY", "http://127.0.0.1:1");
    size_t before = proxy.seen().size();
    err.clear();
    RawMessage raw;
    ASSERT_TRUE(Make("https://" + authority, With([](Settings& c) { c.Trace = true; }))->GET("/api/m/1", &raw))
        << err.str();
    EXPECT_EQ(raw.value, "{}");
    auto seen = proxy.seen();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, "CONNECT");
    EXPECT_EQ(seen.back().target, authority);
    EXPECT_NE(err.str().find("HTTP/2.0 200 OK"), std::string::npos);
    EXPECT_EQ(api.requests().back().Header("X-Api-Key"), kKey);
  }
}

}  // namespace
}  // namespace quaylock::client
