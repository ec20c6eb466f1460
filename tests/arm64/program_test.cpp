// What the arm64 stage checks beyond the shared end-to-end cases, run under qemu-user (ctest
// --preset linux-arm64-e2e sets QL_PROGRAM, QL_SANDBOX_PROGRAM, their launcher and
// QL_PROGRAM_STAMPS, the arm64 build's stamps): both programs are arm64 and load on kernels
// with 64 KiB pages, the version line names Linux and aarch64 while `version --json` keeps the
// raw identifiers, and the OpenSSL linked into the program finds the authorities that the
// environment names, as a file or as a hashed folder.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/build_version.h"
#include "support/elf.h"
#include "support/net.h"
#include "support/nginx.h"
#include "support/operation_run.h"
#include "support/process.h"

namespace {

using testing_support::APIRun;
using testing_support::Elf;
using testing_support::kBuildVersion;
using testing_support::MakeTempDir;
using testing_support::Nginx;
using testing_support::ReadFile;
using testing_support::Reply;
using testing_support::RunQuaylock;
using testing_support::ReadElf;
using testing_support::RunResult;

// The largest page size of an arm64 Linux kernel: a program whose loadable segments are
// aligned to less cannot be mapped there.
constexpr uint64_t kLargestPage = 64 * 1024;

// The stamps a build wrote into its generated stamps.cpp (`const char* const Name = "value";`).
std::map<std::string, std::string> BuildStamps(const std::string& path) {
  std::map<std::string, std::string> stamps;
  const std::string text = ReadFile(path);
  static const std::regex kStamp(R"re(const char\* const (\w+) = "([^"]*)";)re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kStamp); it != std::sregex_iterator(); ++it) {
    stamps[(*it)[1]] = (*it)[2];
  }
  return stamps;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

TEST(Arm64Programs, AreArm64AndLoadWithLargePages) {
  for (const char* var : {"QL_PROGRAM", "QL_SANDBOX_PROGRAM"}) {
    SCOPED_TRACE(var);
    const std::string path = Env(var);
    ASSERT_NE(path, "") << "run through ctest --preset linux-arm64-e2e";
    const Elf elf = ReadElf(path);
    EXPECT_EQ(elf.header.e_machine, EM_AARCH64) << path;
    size_t loads = 0;
    for (const Elf64_Phdr& segment : elf.segments) {
      if (segment.p_type != PT_LOAD) continue;
      ++loads;
      EXPECT_GE(segment.p_align, kLargestPage) << "segment at offset " << segment.p_offset;
      EXPECT_EQ(segment.p_vaddr % kLargestPage, segment.p_offset % kLargestPage);
    }
    EXPECT_GE(loads, 2u);
  }
}

TEST(Arm64Programs, VersionNamesLinuxAndAarch64FromTheBuildsStamps) {
  const std::string stamps_file = Env("QL_PROGRAM_STAMPS");
  ASSERT_NE(stamps_file, "") << "run through ctest --preset linux-arm64-e2e";
  std::map<std::string, std::string> stamps = BuildStamps(stamps_file);
  ASSERT_EQ(stamps.size(), 7u) << stamps_file;
  // The cross build names its target itself, from the toolchain's processor.
  EXPECT_EQ(stamps["TargetOS"], "linux");
  EXPECT_EQ(stamps["TargetArch"], "arm64");
  EXPECT_EQ(stamps["Version"], kBuildVersion);
  EXPECT_TRUE(std::regex_match(stamps["ToolchainVersion"], std::regex(R"(gcc [0-9]+\.[0-9]+\.[0-9]+)")))
      << stamps["ToolchainVersion"];

  const std::string line = "delivery/" + stamps["Version"] + " Linux/aarch64 " + stamps["ToolchainVersion"] + "\n";
  for (const char* flag : {"version", "--version"}) {
    SCOPED_TRACE(flag);
    RunResult r = RunQuaylock({flag});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.err, "");
  }

  RunResult as_json = RunQuaylock({"version", "--json"});
  EXPECT_EQ(as_json.status, 0) << as_json.err;
  EXPECT_EQ(as_json.out, "{\n  \"version\": \"" + stamps["Version"] + "\",\n  \"toolchain_version\": \"" +
                             stamps["ToolchainVersion"] +
                             "\",\n  \"os\": \"linux\",\n  \"arch\": \"arm64\",\n  \"build_time\": \"" +
                             stamps["BuildTime"] + "\"\n}\n");
}

// HTTPS with HTTP/2 straight to nginx: the authority's PEM file, the same authority in a
// hashed folder (OpenSSL's lookup by subject hash), and another authority, which is refused
// before anything is sent.
TEST(Arm64Programs, HTTPSTrustsTheAuthoritiesTheEnvironmentNames) {
  APIRun api;
  Nginx nginx(api.server.port());
  ASSERT_EQ(nginx.error(), "");
  const std::string hashed = MakeTempDir();
  testing_support::WriteFile(hashed + "/test-ca.pem", ReadFile(nginx.ca_file()));
  RunResult rehash = testing_support::Run(testing_support::FindProgram("openssl"), {"rehash", hashed});
  ASSERT_EQ(rehash.status, 0) << rehash.err;

  struct Case {
    std::string label;
    std::string var, value;
    bool answers;
  };
  const Case cases[] = {
      {"the authority's file", "SSL_CERT_FILE", nginx.ca_file(), true},
      {"the authority's hashed folder", "SSL_CERT_DIR", hashed, true},
      {"another authority's file", "SSL_CERT_FILE", nginx.other_ca_file(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t before = api.server.request_count();
    if (c.answers) api.server.Enqueue(Reply::JSON(200, R"({"reservation_id":"r-7"})"));
    RunResult r = api.Run({"get-reservation", "--reservation-id", "r-7", "--trace"},
                          {{"DELIVERY_API_URL", nginx.url()}, {c.var, c.value}});
    if (c.answers) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "{\n  \"reservation_id\": \"r-7\"\n}\n");
      EXPECT_NE(r.err.find("\nHTTP/2.0 200 OK\r\n"), std::string::npos) << r.err;
      EXPECT_EQ(api.server.request_count(), before + 1);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("SSL certificate problem: unable to get local issuer certificate\n"), std::string::npos)
          << r.err;
      EXPECT_EQ(api.server.request_count(), before);
    }
  }
}

}  // namespace
