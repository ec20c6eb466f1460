#pragma once

// --data FILE: making a new data file, and checking and opening one that exists. Whatever is
// wrong with the file (another program's, corrupt, held by another sandbox, read-only, a full
// disk) is an error here, before the sandbox serves anything, and leaves the file as it was.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "sandbox/log/request_log.h"
#include "sandbox/store/sqlite_store.h"
#include "sandbox/world/world.h"

namespace quaylock::sandbox {

struct DataFileOptions {
  std::string path;
  // The world of a new file. A file keeps the world it was made with: naming another seed or
  // machine count for an existing file is an error.
  uint64_t seed = kDefaultSeed;
  int machines = kDefaultMachines;
  bool seed_given = false;
  bool machines_given = false;
  bool examples = true;
  // The platforms' keys; when none are given, a new one. A record made under a key that is
  // not given stays in the file, out of every request's reach.
  std::vector<std::string> api_keys;
  WorldClock::Source clock;  // real time
  // --clock: the world's clock stands at this instant from this start on. An existing file's
  // clock may only move forward.
  std::optional<int64_t> clock_start;
};

struct OpenedData {
  std::unique_ptr<SqliteStore> store;
  WorldState world;
  std::vector<LoggedRequest> requests;  // the kept request log, oldest first
  std::vector<std::string> api_keys;
  Seeding seeding;             // what the file's world was made from
  // The world's clock to start with: --clock, or as the file kept it; nullopt: real time.
  std::optional<ClockSetting> clock;
  bool key_generated = false;  // no key was given: api_keys holds a new one
  bool created = false;        // a new file
  // The version of a file that was migrated to this one (kept as PATH.vN.bak); 0 when none.
  int migrated_from = 0;
};

Result<OpenedData> OpenDataFile(const DataFileOptions& options);

}  // namespace quaylock::sandbox
