// The release programs are static-pie executables (ctest --preset release-e2e, and
// linux-arm64-e2e under qemu-user, set QL_PROGRAM and QL_SANDBOX_PROGRAM): no interpreter, no
// needed library, position independent with full RELRO; and they work in a root that holds
// nothing but themselves and an /etc/hosts, where c-ares finds the names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/elf.h"
#include "support/net.h"
#include "support/process.h"
#include "support/scripted_server.h"

namespace {

using testing_support::Elf;
using testing_support::ReadElf;
using testing_support::Reply;
using testing_support::RunResult;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

TEST(StaticPrograms, HaveNoInterpreterNorNeededLibrary) {
  for (const char* var : {"QL_PROGRAM", "QL_SANDBOX_PROGRAM"}) {
    SCOPED_TRACE(var);
    const std::string path = Env(var);
    ASSERT_NE(path, "") << "run through ctest --preset release-e2e or linux-arm64-e2e";
    const Elf elf = ReadElf(path);
    ASSERT_NE(elf.header.e_machine, 0) << path;
    EXPECT_EQ(elf.header.e_type, ET_DYN) << "position independent";
    EXPECT_FALSE(elf.HasSegment(PT_INTERP));
    EXPECT_TRUE(elf.HasSegment(PT_GNU_RELRO));
    ASSERT_FALSE(elf.dynamic.empty()) << "a static-pie program keeps its own relocations";
    EXPECT_FALSE(elf.HasDynamic(DT_NEEDED));
    EXPECT_TRUE(elf.DynamicValue(DT_FLAGS_1) & DF_1_PIE);
    EXPECT_TRUE(elf.DynamicValue(DT_FLAGS) & DF_BIND_NOW) << "full RELRO";
  }
}

// Both programs in a root of their own, with no C library, no NSS module, no OpenSSL
// configuration: the sandbox keeps a data file there, and quaylock reaches it by a name
// that only that root's /etc/hosts knows.
TEST(StaticPrograms, WorkInARootWithNothingElse) {
  if (!Env("QL_LAUNCHER").empty()) GTEST_SKIP() << "the launcher itself needs a C library";
  if (::geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  const std::string chroot = testing_support::FindProgram("chroot");
  ASSERT_NE(chroot, "");

  const std::string root = testing_support::MakeTempDir();
  namespace fs = std::filesystem;
  fs::copy_file(Env("QL_PROGRAM"), root + "/quaylock");
  fs::copy_file(Env("QL_SANDBOX_PROGRAM"), root + "/quaylock-sandbox");
  fs::create_directory(root + "/etc");
  fs::create_directory(root + "/data");
  testing_support::WriteFile(root + "/etc/hosts", "127.0.0.1 localhost sandbox.quaylock.test\n");

  const int port = testing_support::FreeLoopbackPort();
  testing_support::BackgroundServer sandbox;
  const auto failed = sandbox.Start({chroot, root, "/quaylock-sandbox", "--listen",
                                     "127.0.0.1:" + std::to_string(port), "--api-key", "static-key",
                                     "--data", "/data/world.db"},
                                    root + "/sandbox.out", port);
  ASSERT_FALSE(failed) << *failed << "\n" << testing_support::ReadFile(root + "/sandbox.out");
  EXPECT_TRUE(fs::exists(root + "/data/world.db"));

  testing_support::RunOptions options;
  options.env = {{"DELIVERY_API_URL", "http://sandbox.quaylock.test:" + std::to_string(port)},
                 {"DELIVERY_API_KEY", "static-key"}};
  RunResult r = testing_support::Run(chroot, {root, "/quaylock", "get-machine", "--machine-id", "m-12345"},
                                     options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"machine_id\": \"m-12345\""), std::string::npos) << r.out;

  // A name the root's hosts file does not know is not found, and said so.
  options.env["DELIVERY_API_URL"] = "http://elsewhere.quaylock.test:" + std::to_string(port);
  r = testing_support::Run(chroot, {root, "/quaylock", "get-machine", "--machine-id", "m-12345"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("elsewhere.quaylock.test"), std::string::npos) << r.err;
  sandbox.Stop();
}

}  // namespace
