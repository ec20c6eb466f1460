#pragma once

#include <cstdio>
#include <cstdlib>

// A property of the fuzzed code that must hold for every input; aborts so libFuzzer saves it.
#define FUZZ_CHECK(cond)                                                      \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                           \
    }                                                                         \
  } while (0)
