// Trust from a PEM bundle (SSL_CERT_FILE) against nginx: the program reads a bundle it can
// vouch for through its own index and hands any other to OpenSSL whole. Each case runs twice,
// with the bundle as it is and with a block of an unknown kind added (which OpenSSL skips but
// the index does not vouch for), and both runs must end alike, messages included: trust through
// the index is exactly what OpenSSL gives when it parses the whole bundle.

#include <gtest/gtest.h>

#include "support/nginx.h"
#include "support/operation_run.h"
#include "support/process.h"

namespace {

using testing_support::APIRun;
using testing_support::Nginx;
using testing_support::ReadFile;
using testing_support::Reply;
using testing_support::RunResult;

const std::vector<std::string> kGet = {"get-reservation", "--reservation-id", "r-1"};
const std::string kPrinted = "{\n  \"reservation_id\": \"r-1\"\n}\n";
const std::string kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
const std::string kUnknownBlock = "-----BEGIN QUAYLOCK NOTE-----\nAAAA\n-----END QUAYLOCK NOTE-----\n";

// The PEM blocks of `bundle` with `inserts` placed before its block number `at` (or last).
std::string InsertAt(const std::string& bundle, size_t at, const std::string& inserts) {
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  size_t pos = 0;
  for (size_t n = 0; n <= at; ++n) {
    pos = bundle.find(begin, n == 0 ? 0 : pos + 1);
    if (pos == std::string::npos) return bundle + inserts;
  }
  return bundle.substr(0, pos) + inserts + bundle.substr(pos);
}

struct BundleCase {
  std::string label;
  std::string bundle;
  std::string outcome;  // "" for the answer printed, else a part of the last error
};

// Runs a GET through `nginx` with each case's bundle as SSL_CERT_FILE (and nothing else
// trusted), as it is and with an unknown block added, and checks both runs against the case.
void ExpectSameOutcomeBothWays(APIRun& api, const Nginx& nginx, const std::vector<BundleCase>& cases) {
  api.server.SetDefault(Reply::JSON(200, R"({"reservation_id":"r-1"})"));
  const std::string dir = testing_support::MakeTempDir();
  const std::string empty_dir = testing_support::MakeTempDir();  // only the bundle is trusted
  int n = 0;
  for (const auto& c : cases) {
    std::string first_err;  // standard error of the first run, the bundle's path replaced
    for (const std::string& extra : {std::string(), kUnknownBlock}) {
      SCOPED_TRACE(c.label + (extra.empty() ? "" : ", with an unknown block"));
      const std::string path = dir + "/bundle" + std::to_string(n++) + ".pem";
      testing_support::WriteFile(path, c.bundle + extra);
      RunResult r = api.Run(kGet, {{"DELIVERY_API_URL", nginx.url()},
                                   {"SSL_CERT_FILE", path},
                                   {"SSL_CERT_DIR", empty_dir}});
      if (c.outcome.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kPrinted);
      } else {
        EXPECT_EQ(r.status, 1);
        const size_t last = r.err.rfind("Get \"");
        ASSERT_NE(last, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.outcome, last), std::string::npos) << r.err;
      }
      for (size_t at; (at = r.err.find(path)) != std::string::npos;) r.err.replace(at, path.size(), "BUNDLE");
      if (extra.empty()) first_err = r.err;
      else EXPECT_EQ(r.err, first_err);
    }
  }
}

std::string SystemBundle() {
  std::string system = ReadFile(kSystemBundle);
  EXPECT_GT(system.size(), 10000u) << "no system bundle at " << kSystemBundle;
  return system;
}

TEST(TrustBundle, SameOutcomeWithAndWithoutTheIndex) {
  APIRun api;
  Nginx nginx(api.server.port());
  ASSERT_EQ(nginx.error(), "");
  const std::string system = SystemBundle();
  const std::string ca = ReadFile(nginx.ca_file()), other = ReadFile(nginx.other_ca_file());
  std::string malformed = ca;
  malformed[malformed.find('\n') + 5] = '*';
  ExpectSameOutcomeBothWays(api, nginx, {
      {"CA alone", ca, ""},
      {"CA among the system roots", InsertAt(system, 70, ca), ""},
      {"CA three times", ca + InsertAt(system, 70, ca) + ca, ""},
      {"CA beside a malformed block", InsertAt(system, 70, ca + malformed), "error setting certificate file: "},
      {"another CA only", InsertAt(system, 70, other), "unable to get local issuer certificate"},
  });
}

// The chain is trusted through the index but the certificate names another address: the
// host name check still refuses it.
TEST(TrustBundle, CertificateForAnotherAddress) {
  APIRun api;
  Nginx nginx(api.server.port(), "IP:127.0.0.2", Nginx::Also::kNothing);
  ASSERT_EQ(nginx.error(), "");
  const std::string ca = ReadFile(nginx.ca_file());
  ExpectSameOutcomeBothWays(api, nginx, {
      {"CA among the system's", InsertAt(SystemBundle(), 70, ca),
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'\n"},
  });
}

// The server sends its certificate alone; the intermediate that signed it is in the bundle.
// libcurl lets a trusted intermediate end the chain (a partial chain), so the CA is not needed.
TEST(TrustBundle, IntermediateFromTheBundle) {
  APIRun api;
  Nginx nginx(api.server.port(), Nginx::Authority::kIntermediate);
  ASSERT_EQ(nginx.error(), "");
  const std::string system = SystemBundle();
  const std::string ca = ReadFile(nginx.ca_file()), inter = ReadFile(nginx.intermediate_file());
  ExpectSameOutcomeBothWays(api, nginx, {
      {"CA and intermediate among the system roots", InsertAt(system, 70, ca + inter), ""},
      {"intermediate first, CA last", InsertAt(system, 0, inter) + ca, ""},
      {"intermediate without the CA", InsertAt(system, 70, inter), ""},
      {"CA without the intermediate", InsertAt(system, 70, ca), "unable to get local issuer certificate"},
  });
}

// An expired certificate with the same subject and key as a valid one, on either side of it:
// OpenSSL prefers the valid issuer, and refuses the expired one alone (unless a trusted
// intermediate below it ends the chain).
TEST(TrustBundle, ExpiredCopyBesideTheValidAuthority) {
  APIRun api;
  Nginx direct(api.server.port());
  Nginx through(api.server.port(), Nginx::Authority::kIntermediate);
  ASSERT_EQ(direct.error(), "");
  ASSERT_EQ(through.error(), "");
  const std::string system = SystemBundle();
  const std::string expired = "certificate has expired";
  {
    SCOPED_TRACE("the CA signs the server certificate");
    const std::string ca = ReadFile(direct.ca_file()), old_ca = ReadFile(direct.ExpiredCopy(Nginx::Authority::kCA));
    ASSERT_EQ(direct.error(), "");
    ExpectSameOutcomeBothWays(api, direct, {
        {"expired CA before the CA", InsertAt(system, 70, old_ca + ca), ""},
        {"expired CA after the CA", InsertAt(system, 70, ca) + old_ca, ""},
        {"expired CA twice around the CA", old_ca + InsertAt(system, 70, ca) + old_ca, ""},
        {"expired CA without the CA", InsertAt(system, 70, old_ca), expired},
    });
  }
  {
    SCOPED_TRACE("an intermediate signs the server certificate");
    const std::string ca = ReadFile(through.ca_file()), inter = ReadFile(through.intermediate_file());
    const std::string old_ca = ReadFile(through.ExpiredCopy(Nginx::Authority::kCA));
    const std::string old_inter = ReadFile(through.ExpiredCopy(Nginx::Authority::kIntermediate));
    ASSERT_EQ(through.error(), "");
    ExpectSameOutcomeBothWays(api, through, {
        {"expired intermediate before the intermediate", InsertAt(system, 70, ca + old_inter + inter), ""},
        {"expired intermediate after the intermediate", InsertAt(system, 70, ca + inter + old_inter), ""},
        {"expired intermediate without the intermediate", InsertAt(system, 70, ca + old_inter), expired},
        {"expired CA above the intermediate", InsertAt(system, 70, old_ca + inter), ""},
    });
  }
}

}  // namespace
