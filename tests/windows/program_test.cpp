// What only the Windows program does, run under Wine as a user would run quaylock.exe
// (scripts/windows-test sets QL_PROGRAM and QL_LAUNCHER): the version line names Windows,
// the default configuration path is cleaned with both separators, text in and out is UTF-8
// with "\n" line breaks, and the double-click notice shows only under the file manager.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/build_version.h"
#include "support/nginx.h"
#include "support/operation_run.h"
#include "support/process.h"

namespace {

using testing_support::kBuildVersion;
using testing_support::RegexLiteral;
using testing_support::APIRun;
using testing_support::MakeTempDir;
using testing_support::Nginx;
using testing_support::Reply;
using testing_support::QuaylockPath;
using testing_support::Run;
using testing_support::RunOptions;
using testing_support::RunQuaylock;
using testing_support::RunResult;
using testing_support::WriteFile;

const std::string kNotice = "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n";

// The Windows form of a path of this machine: Wine shows its root as drive Z:.
std::string WindowsPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

// Runs a Windows program of Wine's own (cmd.exe, explorer.exe) with `args`.
RunResult RunWine(const std::vector<std::string>& args, const RunOptions& options = {}) {
  const char* launcher = std::getenv("QL_LAUNCHER");
  return Run(launcher != nullptr ? launcher : "wine64", args, options);
}

TEST(WindowsProgram, VersionNamesWindowsAndX86_64) {
  static const std::regex kLine("delivery/" + RegexLiteral(kBuildVersion) +
                                R"( Windows/x86_64 gcc [0-9]+\.[0-9]+\.[0-9]+\n)");
  RunResult cmd = RunQuaylock({"version"});
  EXPECT_EQ(cmd.status, 0);
  EXPECT_TRUE(std::regex_match(cmd.out, kLine)) << cmd.out;
  EXPECT_EQ(RunQuaylock({"--version"}).out, cmd.out);

  RunResult as_json = RunQuaylock({"version", "--json"});
  EXPECT_EQ(as_json.status, 0);
  EXPECT_NE(as_json.out.find("\n  \"os\": \"windows\",\n  \"arch\": \"amd64\",\n"), std::string::npos)
      << as_json.out;
}

TEST(WindowsProgram, DefaultConfigPathIsCleanedWithBothSeparators) {
  const std::vector<std::string> overrides = {"--api-key", "sk_test_1234567", "--api-url", "http://api.local"};
  struct Case {
    std::string path;
    bool tolerated;  // a missing file at this path is no error
  };
  const Case cases[] = {
      {".\\env.config.json", true},       {"./env.config.json", true},
      {"env.config.json", true},          {"sub\\..\\env.config.json", true},
      {".\\\\env.config.json", true},     {".\\other.json", false},
      {"sub\\env.config.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> args = {"config", "--config", c.path};
    args.insert(args.end(), overrides.begin(), overrides.end());
    RunResult r = RunQuaylock(args);
    if (c.tolerated) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.rfind("Current Configuration:\n  API Key:     sk_*********567\n", 0), 0u) << r.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("failed to load config file: open " + c.path + ": no such file or directory\n"),
                std::string::npos)
          << r.err;
    }
  }

  // An existing default file is read through either separator.
  RunOptions opts;
  opts.cwd = MakeTempDir();
  WriteFile(opts.cwd + "/env.config.json", R"({"api_key": "filekey123", "api_url": "http://file"})");
  for (const char* path : {".\\env.config.json", "./env.config.json"}) {
    RunResult r = RunQuaylock({"config", "--config", path}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  API URL:     http://file\n"), std::string::npos) << path << ": " << r.out;
  }

  // A folder in its place is an error, worded as on Linux.
  opts.cwd = MakeTempDir();
  std::filesystem::create_directory(opts.cwd + "/env.config.json");
  RunResult folder = RunQuaylock({"config", "--config", ".\\env.config.json"}, opts);
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("failed to load config file: read .\\env.config.json: is a directory\n"),
            std::string::npos)
      << folder.err;
}

TEST(WindowsProgram, TextInAndOutIsUTF8WithUnixLineBreaks) {
  RunOptions opts;
  opts.env["LANG"] = "C.UTF-8";
  opts.env["DELIVERY_WEBHOOK_URL"] = "http://h\xC3\xA4k.example/\xE2\x9C\x93";
  RunResult r = RunQuaylock({"config", "--api-key", "k\xC3\xBCy-1234567", "--api-url", "http://\xC3\xA5pi.example"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  // The mask counts bytes, as on Linux: "kü" is three of them, and six are hidden.
  EXPECT_EQ(r.out,
            "Current Configuration:\n"
            "  API Key:     k\xC3\xBC******567\n"
            "  API URL:     http://\xC3\xA5pi.example\n"
            "  Webhook URL: http://h\xC3\xA4k.example/\xE2\x9C\x93\n");
}

// Schannel with SSL_CERT_FILE in place of Windows' store, reached by name (addresses are the
// next test's). And HTTP/1.1 it is: curl offers HTTP/2 through ALPN on Windows 8.1 and later,
// but never under Wine (lib/vtls/schannel.c turns it off when ntdll has wine_get_version).
// Windows' own store cannot be checked here: Wine's Schannel accepts any server certificate
// by itself.
TEST(WindowsProgram, HTTPSTrustsTheAuthorityOfSSLCertFile) {
  APIRun api;
  Nginx nginx(api.server.port());
  ASSERT_EQ(nginx.error(), "");
  const std::string url = "https://localhost:" + std::to_string(nginx.port());
  const std::vector<std::string> args = {"get-reservation", "--reservation-id", "r-7", "--trace"};

  api.server.Enqueue(Reply::JSON(200, R"({"reservation_id":"r-7"})"));
  RunResult ok = api.Run(args, {{"DELIVERY_API_URL", url}, {"SSL_CERT_FILE", nginx.ca_file()}});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "{\n  \"reservation_id\": \"r-7\"\n}\n");
  EXPECT_NE(ok.err.find("\nHTTP/1.1 200 OK\r\n"), std::string::npos) << ok.err;
  ASSERT_EQ(api.server.request_count(), 1u);

  // Another authority's file: curl checks the chain against it and refuses.
  RunResult refused = api.Run(args, {{"DELIVERY_API_URL", url}, {"SSL_CERT_FILE", nginx.other_ca_file()}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("Error: get reservation request failed: "), std::string::npos) << refused.err;
  EXPECT_EQ(api.server.request_count(), 1u);
}

// Whether nginx can listen on [::1] here; otherwise why not.
std::string IPv6LoopbackMissing() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return std::string("no IPv6 sockets: ") + std::strerror(errno);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  const std::string why = bound ? "" : std::string("cannot bind [::1]: ") + std::strerror(errno);
  ::close(fd);
  return why;
}

// With SSL_CERT_FILE, curl checks the server's name itself (our patch to its Schannel code):
// a host that is an IP address matches only the certificate's IP address names, byte for
// byte, as the Linux program's does; never a DNS name or the CN (127.0.0.1 in every one of
// these certificates), and a DNS host never matches an IP address name.
TEST(WindowsProgram, HTTPSToAnIPAddressMatchesTheCertificatesAddresses) {
  const std::string ipv6_missing = IPv6LoopbackMissing();
  struct Case {
    std::string label;
    std::string san;   // the server certificate's subjectAltName
    std::string host;  // of DELIVERY_API_URL
    bool other_ca;     // SSL_CERT_FILE names an authority that did not sign the certificate
    std::string refusal;  // the reason the run ends with; empty when it answers
  };
  // The file's authority did not sign the certificate: the chain stops short of a trusted root.
  const std::string chain = "schannel: CertGetCertificateChain trust error CERT_TRUST_IS_PARTIAL_CHAIN";
  auto no_address = [](const std::string& address) {
    return "schannel: no IP address in the server certificate matches connection address (" + address + ")";
  };
  std::vector<Case> cases = {
      {"the address", "IP:127.0.0.1", "127.0.0.1", false, ""},
      {"the address after others", "DNS:api.quaylock.test,IP:::1,IP:127.0.0.2,IP:127.0.0.1", "127.0.0.1",
       false, ""},
      {"another address", "IP:127.0.0.2", "127.0.0.1", false, no_address("127.0.0.1")},
      {"the address mapped into IPv6", "IP:::ffff:127.0.0.1", "127.0.0.1", false, no_address("127.0.0.1")},
      {"a DNS name only", "DNS:localhost", "127.0.0.1", false, no_address("127.0.0.1")},
      {"a DNS name spelling the address", "DNS:127.0.0.1", "127.0.0.1", false, no_address("127.0.0.1")},
      {"an address name for a DNS host", "IP:127.0.0.1", "localhost", false,
       "schannel: CertGetNameString() failed to match connection hostname (localhost) against server "
       "certificate names"},
      {"the address, another authority", "IP:127.0.0.1", "127.0.0.1", true, chain},
  };
  if (ipv6_missing.empty()) {
    cases.push_back({"the IPv6 address", "IP:::1", "[::1]", false, ""});
    cases.push_back({"another IPv6 address", "IP:::2,IP:127.0.0.1", "[::1]", false, no_address("::1")});
    cases.push_back({"an IPv6 DNS name only", "DNS:localhost", "[::1]", false, no_address("::1")});
  }
  const std::vector<std::string> args = {"get-reservation", "--reservation-id", "r-7"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    APIRun api;
    Nginx nginx(api.server.port(), c.san,
                ipv6_missing.empty() ? Nginx::Also::kIPv6Loopback : Nginx::Also::kNothing);
    ASSERT_EQ(nginx.error(), "");
    const std::string url = "https://" + c.host + ":" + std::to_string(nginx.port());
    api.server.Enqueue(Reply::JSON(200, R"({"reservation_id":"r-7"})"));
    RunResult r = api.Run(args, {{"DELIVERY_API_URL", url},
                                 {"SSL_CERT_FILE", c.other_ca ? nginx.other_ca_file() : nginx.ca_file()}});
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "{\n  \"reservation_id\": \"r-7\"\n}\n");
      EXPECT_EQ(api.server.request_count(), 1u);
      continue;
    }
    const std::string last = "get reservation request failed: request failed after 4 attempts: request failed: Get \"" +
                             url + testing_support::kAPIPath + "/reservations/r-7\": " + c.refusal + "\n";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
    EXPECT_EQ(api.server.request_count(), 0u);
  }
  if (!ipv6_missing.empty()) GTEST_SKIP() << "IPv6 cases left out: " << ipv6_missing;
}

TEST(WindowsProgram, NoticeOnlyWhenStartedByTheFileManager) {
  const std::string program = WindowsPath(QuaylockPath());

  // From a console (cmd.exe /c), the command runs.
  RunResult console = RunWine({"cmd.exe", "/c", program, "version"});
  EXPECT_EQ(console.status, 0) << console.err;
  EXPECT_EQ(console.out.rfind("delivery/" + std::string(kBuildVersion) + " Windows/x86_64 ", 0), 0u)
      << console.out;
  EXPECT_EQ(console.err.find("This is a command line tool."), std::string::npos) << console.err;

  // Started by Wine's file manager (explorer.exe starts the program of its desktop as its own
  // child, as a double-click does): the notice, a 5-second wait, and no command. Explorer does
  // not pass on its child's exit status.
  const auto start = std::chrono::steady_clock::now();
  RunResult clicked = RunWine({"explorer.exe", "/desktop=quaylock,640x480", program, "version"});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(clicked.err, kNotice);
  EXPECT_EQ(clicked.out, "");
  EXPECT_GE(waited, std::chrono::seconds(5));
}

}  // namespace
