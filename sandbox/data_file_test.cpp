// --data FILE at start: a file it must not use is refused with exit status 2 and left byte
// for byte as it was; a file of its own is continued, world and request log.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "json/json.h"
#include "sandbox/test_program.h"

namespace quaylock::sandbox {
namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "data-test-key";

// The whole file as bytes. A file that cannot be opened reads as an empty string, which
// NoKeyReachesTheFile relies on for a log or index that is not there.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class DataFile : public ::testing::Test {
 protected:
  DataFile() {
    // mkdtemp writes the final name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/sandbox-data-XXXXXX";
    dir_ = mkdtemp(dir_template);
  }
  // Runs after the test body's own variables are gone, so the sandbox handles declared there are
  // destroyed before the directory is removed.
  ~DataFile() override { fs::remove_all(dir_); }

  // A data file made by the sandbox and closed by SIGTERM, with one reservation in it.
  fs::path MakeWorld(const std::string& name, std::string* reservation_id = nullptr) {
    const fs::path file = dir_ / name;
    Program p({"--data", file, "--api-key", kKey, "--machines", "5", "--seed", "11"});
    const int port = PortOfStartLine(p.ReadLine());
    EXPECT_GT(port, 0) << p.Stderr();
    httplib::Client cli("127.0.0.1", port);
    httplib::Result res = cli.Post(
        "/api/delivery/external/v1/reservations", {{"X-API-Key", kKey}},
        R"({"machine_id":"m-67890","platform_order_id":"o-1","packaging":{"width":100,"height":100,"depth":100,"weight":500}})",
        "application/json");
    EXPECT_TRUE(res && res->status == 201);
    if (res && reservation_id != nullptr) {
      *reservation_id = json::Parse(res->body)->Find("reservation_id")->text;
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    return file;
  }

  fs::path dir_;
};

TEST_F(DataFile, RefusesFilesItMustNotUseAndLeavesThemAsTheyWere) {
  const fs::path foreign = dir_ / "foreign.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(x); INSERT INTO notes VALUES('mine')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const fs::path text = dir_ / "notes.txt";
  std::ofstream(text) << "not a database\n";
  // Pages after the first overwritten: the header is ours, the tables are garbage.
  const fs::path corrupt = MakeWorld("corrupt.db");
  {
    std::fstream f(corrupt, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    f << std::string(3 * 4096, '\xff');
  }
  const fs::path read_only = MakeWorld("read-only.db");
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read);
  const fs::path other_seed = MakeWorld("seed-11.db");

  struct Case {
    fs::path file;
    std::vector<std::string> more;
    std::string message;
  } cases[] = {
      {foreign, {}, "it is an SQLite database of another program"},
      {text, {}, "it is not an SQLite database"},
      {corrupt, {}, "the file is corrupt"},
      {read_only, {}, "the file is read-only"},
      {other_seed, {"--seed", "12"}, "it holds the world of --seed 11 --machines 5"},
      {other_seed, {"--machines", "6"}, "it holds the world of --seed 11 --machines 5"},
  };
  for (const Case& c : cases) {
    const std::string before = ReadAll(c.file);
    std::vector<std::string> args{"--data", c.file, "--api-key", kKey};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Program p(args);
    EXPECT_EQ(p.Wait(), 2) << c.file;
    const std::string err = p.Stderr();
    EXPECT_TRUE(err.starts_with("quaylock-sandbox: cannot use " + c.file.string() + ": " +
                                c.message))
        << err;
    EXPECT_EQ(ReadAll(c.file), before) << c.file;
    EXPECT_FALSE(fs::exists(c.file.string() + "-wal")) << c.file;
  }
}

TEST_F(DataFile, ASecondSandboxOnTheSameFileIsTurnedAway) {
  const fs::path file = MakeWorld("shared.db");
  Program first({"--data", file});
  ASSERT_GT(PortOfStartLine(first.ReadLine()), 0) << first.Stderr();
  const std::string before = ReadAll(file);
  Program second({"--data", file});
  EXPECT_EQ(second.Wait(), 2);
  EXPECT_EQ(second.Stderr(), "quaylock-sandbox: cannot use " + file.string() +
                                 ": it is in use by another quaylock-sandbox\n");
  EXPECT_EQ(ReadAll(file), before);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(DataFile, ARestartContinuesTheWorldItsKeysAndTheRequestLog) {
  std::string id;
  const fs::path file = MakeWorld("world.db", &id);
  // No --api-key: the file's keys; the same seed may be named again.
  Program p({"--data", file, "--seed", "11"});
  const std::string line = p.ReadLine();
  const int port = PortOfStartLine(line);
  ASSERT_GT(port, 0) << p.Stderr();
  EXPECT_NE(line.find(std::string("api-key ") + kKey), std::string::npos) << line;
  httplib::Client cli("127.0.0.1", port);
  httplib::Result got =
      cli.Get("/api/delivery/external/v1/reservations/" + id, {{"X-API-Key", kKey}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  httplib::Result dropped = cli.Post("/api/delivery/external/v1/reservations/" + id + "/dropoffs",
                                     {{"X-API-Key", kKey}}, "", "application/json");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(json::Parse(dropped->body)->Find("status")->text, "DROPPED_OFF");
  httplib::Result log = cli.Get("/_sandbox/requests");
  ASSERT_TRUE(log);
  EXPECT_NE(log->body.find(R"("method":"POST","target":"/api/delivery/external/v1/reservations")"),
            std::string::npos)
      << "the first run's create is kept: " << log->body;
  EXPECT_EQ(log->body.find(kKey), std::string::npos) << "keys are kept masked";
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.Stderr().find("world read from " + file.string() + " (2 reservations)"),
            std::string::npos)
      << p.Stderr();
}

// A disk that fills up: a tmpfs of its own, mounted in a private mount namespace.
TEST_F(DataFile, AFullDiskIsAnErrorAtStart) {
  const fs::path file = MakeWorld("full.db");
  const fs::path mnt = dir_ / "mnt";
  fs::create_directory(mnt);
  if (Program({"unshare", "-m", "--propagation", "private", "true"}, true).Wait() != 0) {
    GTEST_SKIP() << "cannot make a mount namespace here (needs root), so no full disk to try";
  }
  const std::string script =
      "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 9; cp \"$2\" \"$1/w.db\"; "
      "dd if=/dev/zero of=\"$1/fill\" bs=4k 2>/dev/null; \"$3\" --data \"$1/w.db\"; s=$?; "
      "cmp -s \"$2\" \"$1/w.db\" || exit 8; \"$3\" --data \"$1/new.db\"; t=$?; "
      "test -e \"$1/new.db\" && exit 7; exit $((s * 10 + t))";
  Program p({"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", mnt, file,
             QL_SANDBOX_BINARY},
            true);
  const int status = p.Wait();
  if (status == 9) GTEST_SKIP() << "cannot mount a tmpfs here: " << p.Stderr();
  EXPECT_EQ(status, 22) << "both starts exit 2, the file unchanged, no new file: " << p.Stderr();
  EXPECT_NE(p.Stderr().find("quaylock-sandbox: cannot use " + (mnt / "w.db").string() +
                            ": the disk is full"),
            std::string::npos)
      << p.Stderr();
}

}  // namespace
}  // namespace quaylock::sandbox
