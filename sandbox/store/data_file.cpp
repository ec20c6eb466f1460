#include "sandbox/store/data_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/number.h"
#include "base/rfc3339.h"
#include "sandbox/store/key_digest.h"
#include "sandbox/store/migrations.h"
#include "sandbox/world/record_json.h"

namespace quaylock::sandbox {
namespace {

constexpr char kMagic[] = "SQLite format 3";  // and its terminating zero: 16 bytes

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

base::Error SystemError(std::string_view what) {
  return base::Error(std::string(what) + ": " + std::strerror(errno));
}

void RemoveWithJournals(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((path + suffix).c_str());
}

// Writes a new world into `tmp`: the whole file in one go, then switched to WAL mode.
Result<> Build(const std::string& tmp, const DataFileOptions& o) {
  sqlite::Database db = QL_TRY(
      sqlite::Database::Open(tmp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE));
  // No journal while building: an unfinished file is never given the name it is made for.
  QL_TRY_VOID(db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA application_id=" +
                      std::to_string(kApplicationId) +
                      "; PRAGMA user_version=" + std::to_string(kSchemaVersion)));
  QL_TRY_VOID(db.Exec("BEGIN"));
  QL_TRY_VOID(CreateSchema(db));
  {
    // The new world's only reservation is the examples', which has no platform.
    const std::string salt = QL_TRY(NewKeySalt());
    RowWriter rows = QL_TRY(RowWriter::Prepare(db, PlatformKeys(salt, {})));
    QL_TRY_VOID(rows.Meta("key_salt", salt));
    WorldClock clock(o.clock);
    if (o.clock_start) clock.Restore(*o.clock_start, true);
    World world(o.seed, o.machines, clock);
    if (o.examples) world.AddExamples();
    if (o.clock_start) QL_TRY_VOID(rows.Clock(ClockSetting{*o.clock_start, true}));
    QL_TRY_VOID(rows.WriteAll(world.State()));
    QL_TRY_VOID(rows.Meta("seed", std::to_string(o.seed)));
    QL_TRY_VOID(rows.Meta("machines", std::to_string(o.machines)));
    QL_TRY_VOID(rows.Meta("created_at", std::to_string(o.clock())));
  }
  QL_TRY_VOID(db.Exec("COMMIT"));
  QL_TRY_VOID(db.Exec("PRAGMA journal_mode=WAL"));
  db.Close();
  const int fd = open(tmp.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    if (fd >= 0) close(fd);
    return base::Fail(SystemError("cannot write it"));
  }
  close(fd);
  return {};
}

// Makes a new data file at o.path: built under another name, then linked into place, so
// no one ever sees half a file. `replace`: an empty file stands there already.
Result<> Create(const DataFileOptions& o, bool replace) {
  const std::string tmp = o.path + ".new-" + std::to_string(getpid());
  RemoveWithJournals(tmp);
  if (Result<> built = Build(tmp, o); !built) {
    RemoveWithJournals(tmp);
    return built;
  }
  // link() fails on a file that appeared meanwhile (another sandbox was quicker): that
  // file is opened like any existing one.
  const int placed = replace ? rename(tmp.c_str(), o.path.c_str()) : link(tmp.c_str(), o.path.c_str());
  const int link_errno = errno;
  unlink(tmp.c_str());
  if (placed != 0 && !(link_errno == EEXIST && !replace)) {
    errno = link_errno;
    return base::Fail(SystemError("cannot create it"));
  }
  return {};
}

// The checks made on the file's first 100 bytes before SQLite reads it, so a file of
// another program is never opened as a database, let alone changed.
Result<> CheckHeader(int fd) {
  unsigned char h[100];
  const ssize_t n = pread(fd, h, sizeof h, 0);
  if (n < 0) return base::Fail(SystemError("cannot read it"));
  if (n < static_cast<ssize_t>(sizeof h) || std::memcmp(h, kMagic, sizeof kMagic) != 0) {
    return base::Fail("it is not an SQLite database, so not a quaylock-sandbox data file");
  }
  if (BigEndian32(h + 68) != kApplicationId) {
    return base::Fail(
        "it is an SQLite database of another program, not a quaylock-sandbox data file");
  }
  const uint32_t version = BigEndian32(h + 60);
  if (version > static_cast<uint32_t>(kSchemaVersion)) {
    return base::Fail("it was written by a newer quaylock-sandbox (data version " +
                      std::to_string(version) + ")");
  }
  if (version >= 1 && version < static_cast<uint32_t>(kOldestMigrated)) {
    return base::Fail("it was written by an earlier quaylock-sandbox (data version " +
                      std::to_string(version) +
                      "), which kept the API keys in the clear; this one does not read it: "
                      "name another file for a new world");
  }
  // Our files are in WAL mode from the start (bytes 18 and 19 are 2).
  if (version < 1 || h[18] != 2 || h[19] != 2) {
    return base::Fail("the file is corrupt: its header is not one this program writes");
  }
  return {};
}

// What the file's world was made from; naming another seed or machine count is an error.
Result<Seeding> CheckSameWorld(sqlite::Database& db, const DataFileOptions& o) {
  const std::string seed = QL_TRY(ReadMeta(db, "seed"));
  const std::string machines = QL_TRY(ReadMeta(db, "machines"));
  if ((o.seed_given && seed != std::to_string(o.seed)) ||
      (o.machines_given && machines != std::to_string(o.machines))) {
    return base::Fail("it holds the world of --seed " + seed + " --machines " + machines +
                      "; leave those options out to continue it, or name another file for "
                      "another world");
  }
  const std::optional<uint64_t> seed_value = base::ParseNumber<uint64_t>(seed);
  const std::optional<int> machine_count = base::ParseNumber<int>(machines);
  if (!seed_value || !machine_count) return base::Fail(sqlite::ErrorOf(nullptr, SQLITE_CORRUPT));
  Seeding s;
  s.examples = o.examples;
  s.seed = *seed_value;
  s.machines = *machine_count;
  return s;
}

// Copies `from` to `to` through a file beside it, synced before it takes the name.
Result<> CopyFile(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::Fail(SystemError("cannot read it"));
  const std::string tmp = to + ".new-" + std::to_string(getpid());
  const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char buf[1 << 16];
  for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
    ok = n > 0 && write(out, buf, static_cast<size_t>(n)) == n;
  }
  ok = ok && fsync(out) == 0;
  const int copy_errno = errno;
  close(in);
  if (out >= 0) close(out);
  if (ok && rename(tmp.c_str(), to.c_str()) == 0) return {};
  unlink(tmp.c_str());
  errno = copy_errno;
  return base::Fail(SystemError("cannot keep a copy of it as " + to));
}

// Keeps the file of version `version` as it is, beside it ("world.db.v2.bak", with its
// write-ahead log when it has one), before a migration changes it. Nothing writes to the file
// meanwhile: this sandbox holds its locks and has not begun to write.
Result<> KeepCopy(const std::string& path, int version) {
  const std::string copy = path + ".v" + std::to_string(version) + ".bak";
  QL_TRY_VOID(CopyFile(path, copy));
  struct stat wal {};
  if (stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) {
    return CopyFile(path + "-wal", copy + "-wal");
  }
  unlink((copy + "-wal").c_str());  // an older copy's
  return {};
}

// Opens the checked file: locked to this connection, migrated when it is of an earlier
// version (a copy kept beside it first), verified, read whole, and written once (the time of
// this start), so a full disk shows now rather than at the first request. `rows` receives the
// writer of the records, which knows the keys given.
Result<OpenedData> Load(const DataFileOptions& o, sqlite::Database& db, RowWriter& rows) {
  // First: in exclusive locking mode the log's index is kept in memory, not in a file beside
  // it, which a full disk would refuse.
  QL_TRY_VOID(db.Exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=NORMAL"));
  // The version the file holds, its write-ahead log included.
  const std::string version_text = QL_TRY(db.QueryText("PRAGMA user_version"));
  const int version = base::ParseNumber<int>(version_text).value_or(0);
  if (version > kSchemaVersion) {
    return base::Fail("it was written by a newer quaylock-sandbox (data version " + version_text + ")");
  }
  if (version < kSchemaVersion) QL_TRY_VOID(KeepCopy(o.path, version));
  QL_TRY_VOID(db.Exec("BEGIN IMMEDIATE"));
  Result<OpenedData> opened = [&]() -> Result<OpenedData> {
    const std::string check = QL_TRY(db.QueryText("PRAGMA quick_check"));
    if (check != "ok") return base::Fail(sqlite::ErrorOf(nullptr, SQLITE_CORRUPT));
    OpenedData d;
    d.seeding = QL_TRY(CheckSameWorld(db, o));
    if (version < kSchemaVersion) {
      QL_TRY_VOID(Migrate(db, version));
      d.migrated_from = version;
    }
    const std::string salt = QL_TRY(ReadMeta(db, "key_salt"));
    if (!IsKeySalt(salt)) return base::Fail(sqlite::ErrorOf(nullptr, SQLITE_CORRUPT));
    // The file holds no key in the clear, so none can be taken from it: without a key
    // given, this start acts as a new platform, as the in-memory mode does.
    d.api_keys = o.api_keys;
    d.key_generated = d.api_keys.empty();
    if (d.key_generated) d.api_keys.push_back(GenerateApiKey());
    PlatformKeys keys(salt, d.api_keys);
    d.world = QL_TRY(ReadWorld(db, keys));
    d.requests = QL_TRY(ReadRequests(db));
    d.deliveries = QL_TRY(ReadDeliveries(db));
    rows = QL_TRY(RowWriter::Prepare(db, std::move(keys)));
    QL_TRY_VOID(rows.Meta("opened_at", std::to_string(o.clock())));
    d.clock = QL_TRY(ReadClock(db));
    if (o.clock_start) {
      // The world's records carry the times it reached: its clock going back would make
      // what comes next look older than what came before.
      if (d.clock && *o.clock_start < d.clock->at) {
        return base::Fail("its world's clock stands at " + base::Rfc3339(d.clock->at) +
                          " already; --clock may only move it forward");
      }
      d.clock = ClockSetting{*o.clock_start, true};
      QL_TRY_VOID(rows.Clock(*d.clock));
    }
    QL_TRY_VOID(db.Exec("COMMIT"));
    return d;
  }();
  if (!opened) (void)db.Exec("ROLLBACK");
  return opened;
}

Result<OpenedData> OpenExisting(const DataFileOptions& o, const struct stat& st, bool created) {
  // Also for root, whom the permission bits do not stop: a file no one may write was made
  // read-only on purpose.
  if ((st.st_mode & 0222) == 0) return base::Fail("the file is read-only");
  const int fd = open(o.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM) {
      return base::Fail("the file is read-only");
    }
    return base::Fail(SystemError("cannot open it"));
  }
  // A lock of our own beside SQLite's: held from here to the end, so a second sandbox is
  // turned away before it reads anything.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return base::Fail("it is in use by another quaylock-sandbox");
  }
  const std::string wal = o.path + "-wal";
  const bool had_wal = access(wal.c_str(), F_OK) == 0;
  Result<OpenedData> opened = [&]() -> Result<OpenedData> {
    QL_TRY_VOID(CheckHeader(fd));
    sqlite::Database db = QL_TRY(sqlite::Database::Open(o.path, SQLITE_OPEN_READWRITE));
    RowWriter rows;
    Result<OpenedData> d = Load(o, db, rows);
    if (!d) {
      rows = RowWriter();  // statements go before their connection
      db.CloseUntouched();
      return d;
    }
    d->store = std::make_unique<SqliteStore>(std::move(db), std::move(rows), fd);
    d->created = created;
    return d;
  }();
  if (!opened) {
    // The log file this start made held nothing committed.
    if (!had_wal) unlink(wal.c_str());
    close(fd);
  }
  return opened;
}

}  // namespace

Result<OpenedData> OpenDataFile(const DataFileOptions& o) {
  Result<OpenedData> opened = [&]() -> Result<OpenedData> {
    struct stat st {};
    bool created = false;
    if (stat(o.path.c_str(), &st) != 0) {
      if (errno != ENOENT) return base::Fail(SystemError("cannot look at it"));
      QL_TRY_VOID(Create(o, false));
      created = true;
    } else if (!S_ISREG(st.st_mode)) {
      return base::Fail("it is not a regular file");
    } else if (st.st_size == 0) {
      // An empty file (from mktemp, say) holds nothing to lose: it becomes a new world.
      QL_TRY_VOID(Create(o, true));
      created = true;
    }
    if (stat(o.path.c_str(), &st) != 0) return base::Fail(SystemError("cannot look at it"));
    return OpenExisting(o, st, created);
  }();
  if (!opened) return base::FailWrap("cannot use " + o.path, opened.error());
  return opened;
}

}  // namespace quaylock::sandbox
