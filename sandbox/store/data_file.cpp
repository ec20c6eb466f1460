#include "sandbox/store/data_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "sandbox/store/key_digest.h"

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
    World world(o.seed, o.machines, o.clock);
    if (o.examples) world.AddExamples();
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
  if (version >= 1 && version < static_cast<uint32_t>(kSchemaVersion)) {
    return base::Fail("it was written by an earlier quaylock-sandbox (data version " +
                      std::to_string(version) +
                      "), which kept the API keys in the clear; this one does not read it: "
                      "name another file for a new world");
  }
  // Our files are in WAL mode from the start (bytes 18 and 19 are 2).
  if (version != static_cast<uint32_t>(kSchemaVersion) || h[18] != 2 || h[19] != 2) {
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
  Seeding s;
  s.examples = o.examples;
  const auto [seed_end, seed_err] = std::from_chars(seed.data(), seed.data() + seed.size(), s.seed);
  const auto [count_end, count_err] =
      std::from_chars(machines.data(), machines.data() + machines.size(), s.machines);
  if (seed_err != std::errc() || seed_end != seed.data() + seed.size() ||
      count_err != std::errc() || count_end != machines.data() + machines.size()) {
    return base::Fail(sqlite::ErrorOf(nullptr, SQLITE_CORRUPT));
  }
  return s;
}

// Opens the checked file: locked to this connection, verified, read whole, and written
// once (the time of this start), so a full disk shows now rather than at the first request.
// `rows` receives the writer of the records, which knows the keys given.
Result<OpenedData> Load(const DataFileOptions& o, sqlite::Database& db, RowWriter& rows) {
  QL_TRY_VOID(db.Exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=NORMAL"));
  QL_TRY_VOID(db.Exec("BEGIN IMMEDIATE"));
  Result<OpenedData> opened = [&]() -> Result<OpenedData> {
    const std::string check = QL_TRY(db.QueryText("PRAGMA quick_check"));
    if (check != "ok") return base::Fail(sqlite::ErrorOf(nullptr, SQLITE_CORRUPT));
    const Seeding seeding = QL_TRY(CheckSameWorld(db, o));
    const std::string salt = QL_TRY(ReadMeta(db, "key_salt"));
    if (!IsKeySalt(salt)) return base::Fail(sqlite::ErrorOf(nullptr, SQLITE_CORRUPT));
    OpenedData d;
    d.seeding = seeding;
    // The file holds no key in the clear, so none can be taken from it: without a key
    // given, this start acts as a new platform, as the in-memory mode does.
    d.api_keys = o.api_keys;
    d.key_generated = d.api_keys.empty();
    if (d.key_generated) d.api_keys.push_back(GenerateApiKey());
    PlatformKeys keys(salt, d.api_keys);
    d.world = QL_TRY(ReadWorld(db, keys));
    d.requests = QL_TRY(ReadRequests(db));
    rows = QL_TRY(RowWriter::Prepare(db, std::move(keys)));
    QL_TRY_VOID(rows.Meta("opened_at", std::to_string(o.clock())));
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
