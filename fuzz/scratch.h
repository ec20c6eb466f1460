#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fuzz/check.h"

// A fresh folder under /tmp for one fuzzing process, removed when the process exits.
inline std::string MakeScratchDir() {
  static std::string dir;
  char tmpl[] = "/tmp/quaylock-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(tmpl) != nullptr);
  dir = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  return dir;
}
