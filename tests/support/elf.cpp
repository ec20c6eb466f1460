#include "support/elf.h"

#include <fstream>
#include <string_view>

namespace testing_support {

bool Elf::HasSegment(uint32_t type) const {
  for (const Elf64_Phdr& s : segments)
    if (s.p_type == type) return true;
  return false;
}

bool Elf::HasDynamic(int64_t tag) const {
  for (const Elf64_Dyn& d : dynamic)
    if (d.d_tag == tag) return true;
  return false;
}

uint64_t Elf::DynamicValue(int64_t tag) const {
  for (const Elf64_Dyn& d : dynamic)
    if (d.d_tag == tag) return d.d_un.d_val;
  return 0;
}

Elf ReadElf(const std::string& path) {
  Elf elf;
  std::ifstream f(path, std::ios::binary);
  if (!f.read(reinterpret_cast<char*>(&elf.header), sizeof elf.header) ||
      std::string_view(reinterpret_cast<const char*>(elf.header.e_ident), 4) != ELFMAG ||
      elf.header.e_ident[EI_CLASS] != ELFCLASS64 || elf.header.e_ident[EI_DATA] != ELFDATA2LSB) {
    return Elf{};
  }
  elf.segments.resize(elf.header.e_phnum);
  f.seekg(static_cast<std::streamoff>(elf.header.e_phoff));
  f.read(reinterpret_cast<char*>(elf.segments.data()),
         static_cast<std::streamsize>(elf.segments.size() * sizeof(Elf64_Phdr)));
  if (!f) {
    elf.segments.clear();
    return elf;
  }
  for (const Elf64_Phdr& s : elf.segments) {
    if (s.p_type != PT_DYNAMIC) continue;
    elf.dynamic.resize(s.p_filesz / sizeof(Elf64_Dyn));
    f.seekg(static_cast<std::streamoff>(s.p_offset));
    f.read(reinterpret_cast<char*>(elf.dynamic.data()),
           static_cast<std::streamsize>(elf.dynamic.size() * sizeof(Elf64_Dyn)));
    if (!f) elf.dynamic.clear();
    break;
  }
  return elf;
}

}  // namespace testing_support
