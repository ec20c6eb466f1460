// --data FILE at start: a file it must not use is refused with exit status 2 and left byte
// for byte as it was; a file of its own is continued, world and request log.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "base/api_path.h"
#include "json/json.h"
#include "support/child_process.h"
#include "support/sandbox_process.h"

namespace quaylock::sandbox {
namespace {

namespace fs = std::filesystem;
using testing_support::PortOfStartLine;
using testing_support::SandboxProcess;

constexpr char kKey[] = "data-test-key";
const std::string kApi(base::kAPIPrefix);

// The key a sandbox's start line names, empty when it is not one.
std::string KeyOfStartLine(const std::string& line) {
  std::optional<testing_support::SandboxStart> start = testing_support::ParseSandboxStart(line);
  return start ? start->api_key : "";
}

// Makes a reservation for order `order` as the platform `key`; its id, empty on failure.
std::string Reserve(httplib::Client& cli, const std::string& key, const std::string& order,
                    const std::string& machine = "m-67890") {
  httplib::Result res = cli.Post(
      kApi + "/reservations", {{"X-API-Key", key}},
      R"({"machine_id":")" + machine + R"(","platform_order_id":")" + order +
          R"(","packaging":{"width":100,"height":100,"depth":100,"weight":500}})",
      "application/json");
  EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
  if (!res || res->status != 201) return "";
  return json::Parse(res->body)->Find("reservation_id")->text;
}

// The status of reservation `id` as the platform `key` reads it, or the HTTP status of the
// answer when it is not 200.
std::string StatusOf(httplib::Client& cli, const std::string& key, const std::string& id) {
  httplib::Result got = cli.Get(kApi + "/reservations/" + id, {{"X-API-Key", key}});
  if (!got) return "no answer";
  if (got->status != 200) return std::to_string(got->status) + " " + got->body;
  return json::Parse(got->body)->Find("status")->text;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class DataFile : public ::testing::Test {
 protected:
  DataFile() {
    char dir_template[] = "/tmp/sandbox-data-XXXXXX";
    dir_ = mkdtemp(dir_template);
  }
  ~DataFile() override { fs::remove_all(dir_); }

  // A data file made by the sandbox and closed by SIGTERM, with one reservation in it.
  fs::path MakeWorld(const std::string& name, std::string* reservation_id = nullptr) {
    const fs::path file = dir_ / name;
    auto p = SandboxProcess::Launch({"--data", file, "--api-key", kKey, "--machines", "5", "--seed", "11"});
    const int port = PortOfStartLine(p->process().ReadLine());
    EXPECT_GT(port, 0) << p->Stderr();
    httplib::Client cli("127.0.0.1", port);
    const std::string id = Reserve(cli, kKey, "o-1");
    if (reservation_id != nullptr) *reservation_id = id;
    p->process().Signal(SIGTERM);
    EXPECT_EQ(p->process().Wait(), 0) << p->Stderr();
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
  // A file of the earlier format, which kept the keys themselves.
  const fs::path earlier = MakeWorld("earlier.db");
  ASSERT_EQ(sqlite3_open(earlier.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const fs::path newer = MakeWorld("newer.db");
  ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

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
      {earlier, {}, "it was written by an earlier quaylock-sandbox (data version 1)"},
      {newer, {}, "it was written by a newer quaylock-sandbox (data version 99)"},
  };
  for (const Case& c : cases) {
    const std::string before = ReadAll(c.file);
    std::vector<std::string> args{"--data", c.file, "--api-key", kKey};
    args.insert(args.end(), c.more.begin(), c.more.end());
    auto p = SandboxProcess::Launch(args);
    EXPECT_EQ(p->process().Wait(), 2) << c.file;
    const std::string err = p->Stderr();
    EXPECT_TRUE(err.starts_with("quaylock-sandbox: cannot use " + c.file.string() + ": " +
                                c.message))
        << err;
    EXPECT_EQ(ReadAll(c.file), before) << c.file;
    EXPECT_FALSE(fs::exists(c.file.string() + "-wal")) << c.file;
  }
}

TEST_F(DataFile, ASecondSandboxOnTheSameFileIsTurnedAway) {
  const fs::path file = MakeWorld("shared.db");
  auto first = SandboxProcess::Launch({"--data", file});
  ASSERT_GT(PortOfStartLine(first->process().ReadLine()), 0) << first->Stderr();
  const std::string before = ReadAll(file);
  auto second = SandboxProcess::Launch({"--data", file});
  EXPECT_EQ(second->process().Wait(), 2);
  EXPECT_EQ(second->Stderr(), "quaylock-sandbox: cannot use " + file.string() +
                                 ": it is in use by another quaylock-sandbox\n");
  EXPECT_EQ(ReadAll(file), before);
  first->process().Signal(SIGTERM);
  EXPECT_EQ(first->process().Wait(), 0);
}

TEST_F(DataFile, ARestartWithTheSameKeyContinuesTheWorldAndTheRequestLog) {
  std::string id;
  const fs::path file = MakeWorld("world.db", &id);
  // The same seed may be named again.
  auto p = SandboxProcess::Launch({"--data", file, "--api-key", kKey, "--seed", "11"});
  const std::string line = p->process().ReadLine();
  const int port = PortOfStartLine(line);
  ASSERT_GT(port, 0) << p->Stderr();
  EXPECT_NE(line.find(std::string("api-key ") + kKey), std::string::npos) << line;
  httplib::Client cli("127.0.0.1", port);
  httplib::Result got =
      cli.Get(kApi + "/reservations/" + id, {{"X-API-Key", kKey}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  httplib::Result dropped = cli.Post(kApi + "/reservations/" + id + "/dropoffs",
                                     {{"X-API-Key", kKey}}, "", "application/json");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(json::Parse(dropped->body)->Find("status")->text, "DROPPED_OFF");
  httplib::Result log = cli.Get("/_sandbox/requests");
  ASSERT_TRUE(log);
  EXPECT_NE(log->body.find(R"("method":"POST","target":"/api/delivery/external/v1/reservations")"),
            std::string::npos)
      << "the first run's create is kept: " << log->body;
  // With what it answered.
  httplib::Result created = cli.Get("/_sandbox/requests?method=POST&status=201");
  ASSERT_TRUE(created);
  const json::Value entry = json::Parse(created->body)->Find("requests")->items.at(0);
  base::Result<json::Value> answer = json::Parse(entry.Find("answer_body")->text);
  ASSERT_TRUE(answer) << "the answer's body is kept: " << created->body;
  EXPECT_EQ(answer->Find("reservation_id")->text, id);
  EXPECT_EQ(entry.Find("answer_bytes")->text, std::to_string(entry.Find("answer_body")->text.size()));
  EXPECT_EQ(log->body.find(kKey), std::string::npos) << "keys are kept masked";
  p->process().Signal(SIGTERM);
  EXPECT_EQ(p->process().Wait(), 0);
  EXPECT_NE(p->Stderr().find("world read from " + file.string() + " (2 reservations)"),
            std::string::npos)
      << p->Stderr();
  EXPECT_EQ(p->Stderr().find("a new API key"), std::string::npos) << "a key was given";
}

// Neither a given key nor a generated one is ever written to the file, its write-ahead log
// or its index: the file holds digests and masked keys only. Read while the sandbox runs
// (the latest commits are in the log) and after it stops.
TEST_F(DataFile, NoKeyReachesTheFile) {
  const fs::path file = dir_ / "secret.db";
  const auto file_bytes = [&] {
    return ReadAll(file) + ReadAll(file.string() + "-wal") + ReadAll(file.string() + "-shm");
  };
  std::vector<std::string> keys;
  for (bool given : {true, false}) {
    std::vector<std::string> args{"--data", file};
    if (given) args.insert(args.end(), {"--api-key", "sk_test_SECRET_0123456789"});
    auto p = SandboxProcess::Launch(args);
    const std::string line = p->process().ReadLine();
    const int port = PortOfStartLine(line);
    ASSERT_GT(port, 0) << p->Stderr();
    keys.push_back(KeyOfStartLine(line));
    ASSERT_TRUE(keys.back().starts_with(given ? "sk_test_" : "sbx_")) << line;
    httplib::Client cli("127.0.0.1", port);
    EXPECT_FALSE(Reserve(cli, keys.back(), "o-secret").empty());
    httplib::Result ticket = cli.Post(
        kApi + "/maintenances", {{"X-API-Key", keys.back()}},
        R"({"machine_id":"m-12345","notes":"door stuck"})", "application/json");
    EXPECT_TRUE(ticket && ticket->status == 201);
    // Until the request log's batch is in the file: its entry of the ticket's request names
    // the path, which no record holds.
    for (int i = 0; i < 100 && file_bytes().find(kApi + "/maintenances") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(file_bytes().find(kApi + "/maintenances"), std::string::npos) << "the log is written";
    for (const std::string& key : keys) {
      EXPECT_EQ(file_bytes().find(key), std::string::npos) << key << " in the running file";
    }
    p->process().Signal(SIGTERM);
    EXPECT_EQ(p->process().Wait(), 0) << p->Stderr();
  }
  const std::string bytes = file_bytes();
  for (const std::string& key : keys) EXPECT_EQ(bytes.find(key), std::string::npos) << key;
  EXPECT_NE(bytes.find("sha256:"), std::string::npos) << "the platforms are kept as digests";
}

// Another key at restart (here a new one, none being given) does not reach the earlier
// platform's reservations, which the console still shows under that platform's masked key;
// an operator's change made meanwhile keeps them that platform's.
TEST_F(DataFile, ARestartWithAnotherKeyLeavesTheReservationsToTheirPlatform) {
  const fs::path file = dir_ / "platforms.db";
  constexpr char kSecret[] = "sk_test_SECRET_0123456789";
  const std::vector<std::string> as_secret{"--data", file, "--api-key", kSecret};
  std::string id;
  {
    auto p = SandboxProcess::Launch(as_secret);
    const int port = PortOfStartLine(p->process().ReadLine());
    ASSERT_GT(port, 0) << p->Stderr();
    httplib::Client cli("127.0.0.1", port);
    id = Reserve(cli, kSecret, "o-kept");
    ASSERT_FALSE(id.empty());
    p->process().Signal(SIGTERM);
    EXPECT_EQ(p->process().Wait(), 0) << p->Stderr();
  }
  {
    auto p = SandboxProcess::Launch({"--data", file});
    const std::string line = p->process().ReadLine();
    const int port = PortOfStartLine(line);
    ASSERT_GT(port, 0) << p->Stderr();
    const std::string key = KeyOfStartLine(line);
    ASSERT_TRUE(key.starts_with("sbx_")) << line;
    httplib::Client cli("127.0.0.1", port);
    httplib::Result got = cli.Get(kApi + "/reservations/" + id, {{"X-API-Key", key}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 404) << got->body;
    httplib::Result listed = cli.Get("/_sandbox/reservations");
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->body.find(R"({"platform":"sk_*******************789","reservation":{"reservation_id":")" + id),
              std::string::npos)
        << listed->body;
    // The operator expires it: the record is written while its key is unknown.
    httplib::Result expired =
        cli.Post("/_sandbox/reservations/" + id + "/expire-grace", "", "application/json");
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 200) << expired->body;
    p->process().Signal(SIGTERM);
    EXPECT_EQ(p->process().Wait(), 0) << p->Stderr();
    EXPECT_NE(p->Stderr().find("quaylock-sandbox: a new API key for this start; reservations made "
                              "under earlier keys stay with those keys (start again with "
                              "--api-key KEY to continue as that platform)\n"),
              std::string::npos)
        << p->Stderr();
  }
  auto p = SandboxProcess::Launch(as_secret);
  const int port = PortOfStartLine(p->process().ReadLine());
  ASSERT_GT(port, 0) << p->Stderr();
  httplib::Client cli("127.0.0.1", port);
  EXPECT_EQ(StatusOf(cli, kSecret, id), "EXPIRED");
  p->process().Signal(SIGTERM);
  EXPECT_EQ(p->process().Wait(), 0) << p->Stderr();
}

// The file keeps a cell's blocking, not what its reservations do with it: a restart after
// kill -9 shows every cell of the machine as it was, held, filled, given back, freed by an
// operator or blocked, and each reservation's door opens as it did.
TEST_F(DataFile, ACellsOccupancyIsAsItsReservationsLeftIt) {
  const fs::path file = dir_ / "cells.db";
  // A seeded machine with other platforms' parcels in some cells.
  const std::string machine_path = "/_sandbox/machines/m-73037";
  const std::vector<std::string> args{"--data", file, "--api-key", kKey, "--machines", "5", "--seed", "11"};
  auto post = [](httplib::Client& cli, const std::string& path) {
    httplib::Result r = cli.Post(path, {{"X-API-Key", kKey}}, "", "application/json");
    return r ? r->status : 0;
  };
  // What a restart must show again: the machine's cells, and which doors open.
  std::vector<std::string> ids;
  auto seen = [&](httplib::Client& cli) {
    httplib::Result machine = cli.Get(machine_path);
    if (!machine || machine->status != 200) return std::string("no machine");
    const std::string& b = machine->body;
    const size_t from = b.find(R"("cells")");
    const std::string cells = b.substr(from, b.find(R"("maintenances")") - from);
    std::string doors;
    for (const std::string& id : ids) {
      doors += id + " " + std::to_string(post(cli, kApi + "/reservations/" + id + "/open-door")) + "\n";
    }
    return cells + "\n" + doors;
  };
  std::string before;
  {
    auto p = SandboxProcess::Launch(args);
    const int port = PortOfStartLine(p->process().ReadLine());
    ASSERT_GT(port, 0) << p->Stderr();
    httplib::Client cli("127.0.0.1", port);
    httplib::Result machine = cli.Get(machine_path);
    ASSERT_TRUE(machine);
    // A seeded parcel's cell, which an operator frees, and a free one, which is blocked.
    std::string parcel, unused;
    const json::Value shown = *json::Parse(machine->body);
    for (const json::Value& c : shown.Find("cells")->items) {
      const std::string& state = c.Find("state")->text;
      if (state == "OCCUPIED" && parcel.empty()) parcel = c.Find("cell_id")->text;
      if (state == "FREE") unused = c.Find("cell_id")->text;  // the last: taken last
    }
    ASSERT_FALSE(parcel.empty());
    ASSERT_FALSE(unused.empty());
    ASSERT_EQ(post(cli, machine_path + "/cells/" + unused + "/block"), 200);
    // Each a step further: held, filled, picked up in its grace period, given back after it
    // (its door still opens), given back and taken by the next, cancelled, abandoned.
    const std::vector<std::vector<std::string>> histories{
        {},
        {"dropoffs"},
        {"dropoffs", "pickups"},
        {"dropoffs", "pickups", "expire-grace"},
        {"dropoffs", "pickups", "expire-grace", "taken"},
        {"deletes"},
        {"dropoffs", "abandons"},
    };
    for (size_t i = 0; i < histories.size(); ++i) {
      ids.push_back(Reserve(cli, kKey, "cells-" + std::to_string(i), "m-73037"));
      ASSERT_FALSE(ids.back().empty());
      for (const std::string& step : histories[i]) {
        if (step == "taken") {
          ids.push_back(Reserve(cli, kKey, "cells-" + std::to_string(i) + "-next", "m-73037"));
          EXPECT_EQ(post(cli, kApi + "/reservations/" + ids[ids.size() - 2] + "/open-door"), 409)
              << "the next reservation takes the cell given back";
        } else if (step == "expire-grace") {
          EXPECT_EQ(post(cli, "/_sandbox/reservations/" + ids.back() + "/expire-grace"), 200);
        } else {
          EXPECT_EQ(post(cli, kApi + "/reservations/" + ids.back() + "/" + step), 200) << step;
        }
      }
    }
    ASSERT_EQ(post(cli, machine_path + "/cells/" + parcel + "/free"), 200);
    before = seen(cli);
    p->process().Signal(SIGKILL);
    p->process().Wait();
  }
  auto p = SandboxProcess::Launch(args);
  const int port = PortOfStartLine(p->process().ReadLine());
  ASSERT_GT(port, 0) << p->Stderr();
  httplib::Client cli("127.0.0.1", port);
  EXPECT_EQ(seen(cli), before);
  p->process().Signal(SIGTERM);
  EXPECT_EQ(p->process().Wait(), 0) << p->Stderr();
}

// The columns of `table` as SQLite reports them (name, type, NOT NULL, place in the key),
// then its indexes (unique or not, made by a constraint or a statement).
std::vector<std::string> Columns(const fs::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::vector<std::string> out;
  for (const std::string& sql :
       {"SELECT name, type, \"notnull\", pk FROM pragma_table_info('" + table + "')",
        "SELECT \"unique\", origin, partial, 0 FROM pragma_index_list('" + table + "') ORDER BY 1, 2"}) {
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string c;
      for (int i = 0; i < 4; ++i) c += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))) + " ";
      out.push_back(c);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out;
}

// Files made by the sandboxes that wrote earlier data versions (testdata/README.md): opened
// by this one, each is migrated, with the file as it was kept beside it, and its world and
// request log go on; its tables are then those of a new file.
TEST_F(DataFile, AFileOfAnEarlierVersionIsMigratedAndKeptAsItWas) {
  constexpr char kFixtureKey[] = "fixture-key-v2";
  constexpr char kDropped[] = "res-6af548d1ec06";  // at m-67890, in cell-67890-07
  struct Fixture {
    int version;
    int reservations;                   // as the file holds them, the example's included
    std::string cancelled;              // a reservation cancelled before it was migrated
  };
  for (const Fixture& f : {Fixture{2, 3, ""}, Fixture{3, 4, "res-336893a6b482"}}) {
    SCOPED_TRACE("data version " + std::to_string(f.version));
    const std::string v = "v" + std::to_string(f.version);
    const fs::path file = dir_ / ("world-" + v + ".db");
    fs::copy_file(fs::path(QL_STORE_TESTDATA) / ("world-" + v + ".db"), file);
    const std::string before = ReadAll(file);
    std::string made;
    {
      auto p = SandboxProcess::Launch({"--data", file, "--api-key", kFixtureKey});
      const int port = PortOfStartLine(p->process().ReadLine());
      ASSERT_GT(port, 0) << p->Stderr();
      httplib::Client cli("127.0.0.1", port);
      httplib::Result got = cli.Get(kApi + "/reservations/" + kDropped, {{"X-API-Key", kFixtureKey}});
      ASSERT_TRUE(got);
      ASSERT_EQ(got->status, 200) << got->body;
      EXPECT_EQ(json::Parse(got->body)->Find("status")->text, "DROPPED_OFF");
      EXPECT_EQ(json::Parse(got->body)->Find("notes")->text, "kept since v2");
      if (!f.cancelled.empty()) {
        EXPECT_EQ(StatusOf(cli, kFixtureKey, f.cancelled), "CANCELLED");
      }
      // The parcel still fills its cell.
      httplib::Result machine = cli.Get("/_sandbox/machines/m-67890");
      ASSERT_TRUE(machine);
      EXPECT_NE(machine->body.find(R"("cell_id":"cell-67890-07")"), std::string::npos);
      EXPECT_NE(machine->body.find(R"("state":"OCCUPIED","reservation_id":")" + std::string(kDropped)),
                std::string::npos)
          << machine->body;
      httplib::Result picked = cli.Post(kApi + "/reservations/" + kDropped + "/pickups",
                                        {{"X-API-Key", kFixtureKey}}, "", "application/json");
      ASSERT_TRUE(picked);
      EXPECT_EQ(picked->status, 200) << picked->body;
      made = Reserve(cli, kFixtureKey, "after-migration");
      httplib::Result log = cli.Get("/_sandbox/requests?path=/api/delivery/external/v1/maintenances");
      ASSERT_TRUE(log);
      EXPECT_NE(log->body.find("door sticks"), std::string::npos) << "the earlier log is kept: " << log->body;
      p->process().Signal(SIGTERM);
      EXPECT_EQ(p->process().Wait(), 0) << p->Stderr();
      EXPECT_NE(p->Stderr().find("quaylock-sandbox: " + file.string() + " brought from data version " +
                                 std::to_string(f.version) + " to 4; the file as it was is kept as " +
                                 file.string() + "." + v + ".bak\n"),
                std::string::npos)
          << p->Stderr();
    }
    EXPECT_EQ(ReadAll(file.string() + "." + v + ".bak"), before);
    EXPECT_FALSE(fs::exists(file.string() + "." + v + ".bak-wal")) << "the fixture has no log to keep";
    const fs::path fresh = MakeWorld("fresh-" + v + ".db");
    for (const char* table : {"meta", "machines", "cells", "reservations", "maintenances", "requests"}) {
      EXPECT_EQ(Columns(file, table), Columns(fresh, table)) << table;
    }
    // Migrated once: the next start reads it as it is, what was done after the migration in it.
    auto p = SandboxProcess::Launch({"--data", file, "--api-key", kFixtureKey});
    const int port = PortOfStartLine(p->process().ReadLine());
    ASSERT_GT(port, 0) << p->Stderr();
    httplib::Client cli("127.0.0.1", port);
    EXPECT_EQ(StatusOf(cli, kFixtureKey, kDropped), "PICKED_UP");
    EXPECT_EQ(StatusOf(cli, kFixtureKey, made), "PENDING");
    p->process().Signal(SIGTERM);
    EXPECT_EQ(p->process().Wait(), 0) << p->Stderr();
    EXPECT_EQ(p->Stderr().find("brought from"), std::string::npos) << p->Stderr();
    EXPECT_NE(p->Stderr().find("(" + std::to_string(f.reservations + 1) + " reservations)"),
              std::string::npos)
        << p->Stderr();
  }
}

// A disk that fills up: a tmpfs of its own, mounted in a private mount namespace.
TEST_F(DataFile, AFullDiskIsAnErrorAtStart) {
  const fs::path file = MakeWorld("full.db");
  const fs::path mnt = dir_ / "mnt";
  fs::create_directory(mnt);
  // Runs `argv` with both output streams in a file; its exit status and what it wrote.
  auto run = [this](const std::vector<std::string>& argv) {
    const std::string log = (dir_ / "unshare.log").string();
    testing_support::ChildProcess child(argv, testing_support::OutputTo(log));
    const int status = child.Wait();
    std::ifstream f(log);
    std::stringstream text;
    text << f.rdbuf();
    return std::pair<int, std::string>(status, text.str());
  };
  if (run({"/usr/bin/unshare", "-m", "--propagation", "private", "true"}).first != 0) {
    GTEST_SKIP() << "cannot make a mount namespace here (needs root), so no full disk to try";
  }
  const std::string script =
      "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 9; cp \"$2\" \"$1/w.db\"; "
      "dd if=/dev/zero of=\"$1/fill\" bs=4k 2>/dev/null; \"$3\" --data \"$1/w.db\"; s=$?; "
      "cmp -s \"$2\" \"$1/w.db\" || exit 8; \"$3\" --data \"$1/new.db\"; t=$?; "
      "test -e \"$1/new.db\" && exit 7; exit $((s * 10 + t))";
  const auto [status, err] = run({"/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c", script,
                                  "sh", mnt, file, testing_support::SandboxProgram()});
  if (status == 9) GTEST_SKIP() << "cannot mount a tmpfs here: " << err;
  EXPECT_EQ(status, 22) << "both starts exit 2, the file unchanged, no new file: " << err;
  EXPECT_NE(err.find("quaylock-sandbox: cannot use " + (mnt / "w.db").string() +
                     ": the disk is full"),
            std::string::npos)
      << err;
}


// A commit that cannot be written (the file may not grow: a limit on file size, its signal
// ignored) answers 503, and the world stays what the file holds: nothing the failed commit
// held is shown afterwards, and a restart finds every change that was answered.
TEST_F(DataFile, AChangeThatCannotBeSavedIsA503AndTheWorldStaysAsTheFile) {
  const fs::path file = MakeWorld("limited.db");
  // Room for the write-ahead log to hold a few commits, not many.
  const uintmax_t limit = fs::file_size(file) + 256 * 1024;
  const std::string script = "trap '' XFSZ; exec prlimit --fsize=\"$1\" \"$2\" --data \"$3\" "
                             "--api-key \"$4\" --listen 127.0.0.1:0";
  testing_support::ChildOptions options;
  options.out = testing_support::Sink::kPipe;
  testing_support::ChildProcess limited({"/bin/sh", "-c", script, "sh", std::to_string(limit),
                                         testing_support::SandboxProgram(), file, kKey},
                                        options);
  const int port = PortOfStartLine(limited.ReadLine());
  ASSERT_GT(port, 0);
  httplib::Client cli("127.0.0.1", port);
  const httplib::Headers key{{"X-API-Key", kKey}};
  auto create = [&](const std::string& order) {
    return cli.Post(kApi + "/reservations", key,
                    R"({"machine_id":"m-67890","platform_order_id":")" + order +
                        R"(","packaging":{"width":10,"height":10,"depth":10,"weight":100}})",
                    "application/json");
  };

  // Reservations taken through their lifecycle until a change is refused. Abandoned, each
  // gives its cell back at once: a pick-up's grace period would end in a later request, and
  // under a full disk every request after it would answer 503, reads included.
  std::map<std::string, std::string> told;  // id -> status answered
  std::string refused_order;                // the order whose create was refused, if it was
  std::string refused_body;
  for (int i = 0; i < 400 && refused_body.empty(); ++i) {
    const std::string order = "full-" + std::to_string(i);
    httplib::Result made = create(order);
    ASSERT_TRUE(made);
    if (made->status == 503) {
      refused_order = order;
      refused_body = made->body;
      break;
    }
    ASSERT_EQ(made->status, 201) << made->body;
    const std::string id = json::Parse(made->body)->Find("reservation_id")->text;
    told[id] = "PENDING";
    for (const auto& [step, status] : {std::pair{"dropoffs", "DROPPED_OFF"}, {"abandons", "ABANDONED"}}) {
      httplib::Result res = cli.Post(kApi + "/reservations/" + id + "/" + step, key, "", "application/json");
      ASSERT_TRUE(res);
      if (res->status == 503) {
        refused_body = res->body;
        break;
      }
      ASSERT_EQ(res->status, 200) << res->body;
      told[id] = status;
    }
  }
  ASSERT_FALSE(refused_body.empty()) << "no change was refused under a limit of " << limit << " bytes";
  EXPECT_NE(refused_body.find("the change could not be saved"), std::string::npos) << refused_body;
  ASSERT_FALSE(told.empty()) << "the limit left no room for a single change";
  // A refused create is forgotten: asked again, the order is not found as made.
  if (!refused_order.empty()) {
    httplib::Result again = create(refused_order);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 503) << again->body;
  }
  for (const auto& [id, status] : told) EXPECT_EQ(StatusOf(cli, kKey, id), status) << id;
  limited.Signal(SIGKILL);
  limited.Wait();

  auto p = SandboxProcess::Launch({"--data", file, "--api-key", kKey});
  const int again_port = PortOfStartLine(p->process().ReadLine());
  ASSERT_GT(again_port, 0) << p->Stderr();
  httplib::Client restarted("127.0.0.1", again_port);
  for (const auto& [id, status] : told) EXPECT_EQ(StatusOf(restarted, kKey, id), status) << id;
  // With room again, changes are saved.
  EXPECT_FALSE(Reserve(restarted, kKey, "after-the-limit").empty());
  p->process().Signal(SIGTERM);
  EXPECT_EQ(p->process().Wait(), 0) << p->Stderr();
}

}  // namespace
}  // namespace quaylock::sandbox

namespace quaylock::sandbox {
namespace {

// POST /_sandbox/clock: the clock's answer, or an empty value.
json::Value AdvanceClock(httplib::Client& cli, int64_t seconds) {
  httplib::Result moved = cli.Post("/_sandbox/clock", R"({"advance_seconds":)" + std::to_string(seconds) + "}",
                                   "application/json");
  EXPECT_TRUE(moved && moved->status == 200) << (moved ? moved->body : "no answer");
  return moved && moved->status == 200 ? *json::Parse(moved->body) : json::Value{};
}

// The clock's time as GET /_sandbox/clock answers it, and whether it stands still.
std::string ClockOf(httplib::Client& cli) {
  httplib::Result got = cli.Get("/_sandbox/clock");
  if (!got || got->status != 200) return "no answer";
  const json::Value v = *json::Parse(got->body);
  return v.Find("now")->text + (v.Find("frozen")->boolean ? " frozen" : " running");
}

// The file keeps the world's clock: a restart, after a kill -9 too, goes on from the instant
// it was moved to, and the autopilot from the same plan, as if the run had never stopped.
TEST_F(DataFile, TheClockAndTheAutopilotsPlanGoOnAfterARestart) {
  const std::vector<std::string> world{"--api-key", kKey, "--machines", "5", "--seed", "11", "--autopilot"};
  // Six reservations, the clock moved an hour on, then two days more; killed between the two
  // or not. What each reservation went through is the same.
  auto run = [&](const fs::path& file, bool kill) {
    std::vector<std::string> args{"--data", file, "--clock", "2030-01-01T00:00:00Z"};
    args.insert(args.end(), world.begin(), world.end());
    auto p = SandboxProcess::Launch(args);
    int port = PortOfStartLine(p->process().ReadLine());
    EXPECT_GT(port, 0) << p->Stderr();
    std::vector<std::string> ids;
    {
      httplib::Client cli("127.0.0.1", port);
      for (int i = 0; i < 6; ++i) ids.push_back(Reserve(cli, kKey, "o-" + std::to_string(i), i % 2 ? "m-12345" : "m-67890"));
      AdvanceClock(cli, 3600);
    }
    if (kill) {
      p->process().Signal(SIGKILL);
      p->process().Wait();
      std::vector<std::string> again{"--data", file};
      again.insert(again.end(), world.begin(), world.end());
      p = SandboxProcess::Launch(again);
      port = PortOfStartLine(p->process().ReadLine());
      EXPECT_GT(port, 0) << p->Stderr();
    }
    httplib::Client cli("127.0.0.1", port);
    EXPECT_EQ(ClockOf(cli), "2030-01-01T01:00:00Z frozen");
    AdvanceClock(cli, 2 * 86400);
    std::vector<std::string> lives;
    for (const std::string& id : ids) {
      httplib::Result got = cli.Get(kApi + "/reservations/" + id, {{"X-API-Key", kKey}});
      EXPECT_TRUE(got && got->status == 200);
      const json::Value r = *json::Parse(got->body);
      std::string life = r.Find("status")->text;
      for (const char* at : {"dropped_off_at", "picked_up_at", "expired_at"}) {
        if (const json::Value* v = r.Find(at)) life += std::string(" ") + at + "=" + v->text;
      }
      lives.push_back(life);
    }
    p->process().Signal(SIGTERM);
    EXPECT_EQ(p->process().Wait(), 0) << p->Stderr();
    return lives;
  };
  const std::vector<std::string> straight = run(dir_ / "straight.db", false);
  EXPECT_EQ(run(dir_ / "killed.db", true), straight);
  int moved = 0;
  for (const std::string& life : straight) moved += life.find("dropped_off_at") != std::string::npos;
  EXPECT_GT(moved, 3) << "the couriers came: " << testing::PrintToString(straight);

  // --clock on the file only moves it forward.
  const fs::path file = dir_ / "killed.db";
  auto p = SandboxProcess::Launch({"--data", file, "--api-key", kKey, "--clock", "2030-01-02T00:00:00Z"});
  EXPECT_EQ(p->process().Wait(), 2);
  EXPECT_TRUE(p->Stderr().starts_with("quaylock-sandbox: cannot use " + file.string() +
                                      ": its world's clock stands at 2030-01-03T01:00:00Z already; "
                                      "--clock may only move it forward"))
      << p->Stderr();
  p = SandboxProcess::Launch({"--data", file, "--api-key", kKey, "--clock", "2031-06-01T12:00:00+02:00"});
  const int port = PortOfStartLine(p->process().ReadLine());
  ASSERT_GT(port, 0) << p->Stderr();
  httplib::Client cli("127.0.0.1", port);
  EXPECT_EQ(ClockOf(cli), "2031-06-01T10:00:00Z frozen");
  p->process().Signal(SIGTERM);
  EXPECT_EQ(p->process().Wait(), 0);
}

// On a clock that runs, a deadline falls due with no request to bring the world to the
// present: what it changed is committed by itself, before anyone asks.
TEST_F(DataFile, ADeadlineOnTheRunningClockIsCommittedUnasked) {
  const fs::path file = dir_ / "ticking.db";
  auto p = SandboxProcess::Launch({"--data", file, "--api-key", kKey, "--machines", "5", "--seed", "11"});
  const int port = PortOfStartLine(p->process().ReadLine());
  ASSERT_GT(port, 0) << p->Stderr();
  httplib::Client cli("127.0.0.1", port);
  httplib::Result made = cli.Post(
      kApi + "/reservations", {{"X-API-Key", kKey}},
      R"({"machine_id":"m-12345","platform_order_id":"o-1","eta_minutes":0,"grace_period_dropoff":0,)"
      R"("packaging":{"width":100,"height":100,"depth":100,"weight":500}})",
      "application/json");
  ASSERT_TRUE(made && made->status == 201) << (made ? made->body : "no answer");
  const std::string id = json::Parse(made->body)->Find("reservation_id")->text;
  // Its deadline is the second it was made in; the next second it has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  p->process().Signal(SIGKILL);
  p->process().Wait();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT status FROM reservations WHERE id = ?1", -1, &s, nullptr), SQLITE_OK);
  sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "EXPIRED");
  sqlite3_finalize(s);
  sqlite3_close(db);
}

}  // namespace
}  // namespace quaylock::sandbox
