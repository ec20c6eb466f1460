// When the program readies TLS: only for a hop that needs it, and then with the system's
// OpenSSL configuration applied exactly as OpenSSL's own initialisation applies it. The
// configuration is chosen with OPENSSL_CONF; asking for more than the test's nginx offers (it
// speaks TLS 1.2 at most, with a P-256 key) makes a configuration that is obeyed visible as a
// refusal.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/net.h"
#include "support/nginx.h"
#include "support/operation_run.h"
#include "support/process.h"

namespace {

using testing_support::APIRun;
using testing_support::kAPIPath;
using testing_support::Nginx;
using testing_support::Reply;
using testing_support::RunResult;

const std::vector<std::string> kGet = {"get-reservation", "--reservation-id", "r-1"};
const std::string kAnswer = R"({"reservation_id":"r-1"})";
const std::string kPrinted = "{\n  \"reservation_id\": \"r-1\"\n}\n";

// An OpenSSL configuration whose TLS defaults are `settings` (lines of a system_default section).
std::string WriteConfig(const std::string& dir, const std::string& name, const std::string& settings) {
  const std::string path = dir + "/" + name;
  testing_support::WriteFile(path, "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                                   "system_default = tls\n[tls]\n" + settings + "\n");
  return path;
}

TEST(TlsInit, HTTPSObeysTheOpenSSLConfiguration) {
  APIRun api;
  Nginx nginx(api.server.port());
  ASSERT_EQ(nginx.error(), "");
  const std::string dir = testing_support::MakeTempDir();
  const std::string strict = WriteConfig(dir, "strict.cnf", "CipherString = DEFAULT@SECLEVEL=4");
  const std::string tls12 = WriteConfig(dir, "tls12.cnf", "MinProtocol = TLSv1.2");
  const std::string tls13 = WriteConfig(dir, "tls13.cnf", "MinProtocol = TLSv1.3");
  const std::string https = nginx.url();
  const std::string redirect = api.server.url() + "/hop";
  // Requests under /hop are sent on to nginx, which brings them back here without it.
  api.server.SetResponder([&](const testing_support::RecordedRequest& req) {
    if (req.target.starts_with("/hop/")) return Reply::Redirect(302, https + req.target.substr(4));
    return Reply::JSON(200, kAnswer);
  });
  const struct {
    std::string label;
    std::string base;                   // DELIVERY_API_URL
    std::optional<std::string> config;  // OPENSSL_CONF; nullopt: the system's
    std::string refusal;                // "": the answer is printed
  } cases[] = {
      {"system configuration", https, std::nullopt, ""},
      {"TLS 1.2 at least", https, tls12, ""},
      {"TLS 1.3 at least", https, tls13, "protocol version"},
      {"security level 4", https, strict, "error:"},
      // The first hop is plain HTTP; the configuration must still hold for the TLS hop.
      {"redirected, TLS 1.2 at least", redirect, tls12, ""},
      {"redirected, TLS 1.3 at least", redirect, tls13, "protocol version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult r = api.Run(kGet, {{"DELIVERY_API_URL", c.base},
                                 {"SSL_CERT_FILE", nginx.ca_file()},
                                 {"OPENSSL_CONF", c.config}});
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const size_t at = r.err.find("Get \"" + https + kAPIPath + "/reservations/r-1\": ");
      EXPECT_NE(at, std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.refusal, at), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, kPrinted);
    }
  }
}

// OpenSSL's error texts are loaded only when an error is worded (tls_openssl.cpp): a failure
// still reads in OpenSSL's own words, the library's name and the reason's text, as when the
// tables are loaded at the start. TLS to a plain-HTTP server is one such failure.
TEST(TlsInit, OpenSSLErrorsReadInFull) {
  testing_support::LoopbackListener plain([](testing_support::Conn& conn) {
    std::string hello;
    if (conn.ReadSome(hello)) conn.WriteAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string url = "https://127.0.0.1:" + std::to_string(plain.port());
  APIRun api;
  RunResult r = api.Run(kGet, {{"DELIVERY_API_URL", url}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const size_t at = r.err.rfind("Get \"" + url + kAPIPath + "/reservations/r-1\": openSSL/");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(":SSL routines::wrong version number\n", at), std::string::npos) << r.err;
}

// A plain-HTTP request never reads the OpenSSL configuration: here it is a FIFO without a
// writer, where reading would wait for ever (until the run's time limit kills it).
TEST(TlsInit, PlainHTTPReadsNoOpenSSLConfiguration) {
  // A system libcurl (-DQL_SYSTEM_CURL=ON) initialises OpenSSL, configuration and all, when it
  // starts; only the linked-in one leaves that to the first TLS hop.
  if (testing_support::ReadFile(testing_support::QuaylockPath()).find("libcurl.so.") != std::string::npos) {
    GTEST_SKIP() << "linked with the system's shared libcurl";
  }
  APIRun api;
  api.server.Enqueue(Reply::JSON(200, kAnswer));
  const std::string fifo = testing_support::MakeTempDir() + "/openssl.cnf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing_support::RunOptions options;
  options.env = {{"DELIVERY_API_KEY", testing_support::kTestAPIKey},
                 {"DELIVERY_API_URL", api.server.url()},
                 {"OPENSSL_CONF", fifo}};
  options.timeout_seconds = 20;
  RunResult r = testing_support::RunQuaylock(kGet, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kPrinted);
}

}  // namespace
