#pragma once

#include <elf.h>

#include <string>
#include <vector>

namespace testing_support {

// What a test reads of a program's ELF file: its header, its program headers and the entries
// of its dynamic segment (none when it has no such segment).
struct Elf {
  Elf64_Ehdr header{};
  std::vector<Elf64_Phdr> segments;
  std::vector<Elf64_Dyn> dynamic;

  bool HasSegment(uint32_t type) const;
  // The value of the first dynamic entry with `tag`, or 0 when there is none.
  uint64_t DynamicValue(int64_t tag) const;
  bool HasDynamic(int64_t tag) const;
};

// The ELF file at `path`; header.e_machine is 0 when it is not a 64-bit little-endian one.
Elf ReadElf(const std::string& path);

}  // namespace testing_support
