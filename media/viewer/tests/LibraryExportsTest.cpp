// The shared libraries export their interface and nothing they link in.

#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Names that are not mangled C++, such as _init, make the demangler fail and come back unchanged.
// The text it returns is malloc'd, hence free, which also accepts the null of a failure.
std::string Demangle(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && text ? text : name;
  std::free(text);
  return out;
}

// Functions and objects a 64-bit ELF library defines in its dynamic symbol table, demangled.
std::set<std::string> ExportedSymbols(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
  std::set<std::string> names;
  // A library that cannot be opened reads as empty and ends here; the caller's check for an empty
  // set then reports it.
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
  auto section = [&](size_t index) {
    // Headers are copied out because the byte buffer promises no alignment. One that lies outside
    // the file stays all zero: its type is then not SHT_DYNSYM, and as a string table its size 0
    // makes every name be skipped.
    Elf64_Shdr s{};
    const size_t at = header.e_shoff + index * header.e_shentsize;
    if (at + sizeof s <= file.size()) std::memcpy(&s, file.data() + at, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr dynsym = section(i);
    if (dynsym.sh_type != SHT_DYNSYM || dynsym.sh_entsize != sizeof(Elf64_Sym)) continue;
    // For a symbol table, sh_link is the index of the section that holds its names.
    const Elf64_Shdr strings = section(dynsym.sh_link);
    for (size_t at = dynsym.sh_offset; at + sizeof(Elf64_Sym) <= dynsym.sh_offset + dynsym.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + at, sizeof sym);
      const int type = ELF64_ST_TYPE(sym.st_info), binding = ELF64_ST_BIND(sym.st_info);
      // Undefined entries are imports. Weak symbols are kept below because inline and template
      // code from a linked library often appears as such.
      if (sym.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT)) continue;
      if (binding != STB_GLOBAL && binding != STB_WEAK) continue;
      if (sym.st_name >= strings.sh_size) continue;
      names.insert(Demangle(file.data() + strings.sh_offset + sym.st_name));
    }
  }
  return names;
}

bool StartsWithAny(const std::string& name, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes) {
    if (name.compare(0, p.size(), p) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(LibraryExports, EachLibraryExportsOnlyItsInterface) {
  struct Case {
    const char* path;
    std::vector<std::string> allowed;   // name prefixes of the interface
    std::vector<std::string> required;  // must be there
    std::vector<std::string> refused;   // must not: the test seams that swap the decoders
  } cases[] = {
      {GLIMP_LIBRARY,
       {"CreateGlimper(", "Glimp_"},
       {"CreateGlimper(", "Glimp_GetDefaultFormats("},
       {"Glimp_SetMediaFactories(", "Glimp_LoadDefaultFormats(", "GlimpTestHooks_"}},
      {WARBLE_LIBRARY,
       {"CreateWarbler(", "Warble_"},
       {"CreateWarbler(", "Warble_MaxQueuedBytes("},
       {"Warble_SetDeviceFactory("}},
  };
  // The loader's own entry points are in every library.
  const std::vector<std::string> always = {"_init", "_fini"};
  for (const auto& c : cases) {
    const auto names = ExportedSymbols(c.path);
    ASSERT_FALSE(names.empty()) << c.path;
    for (const auto& r : c.required) {
      bool found = false;
      for (const auto& n : names) found = found || n.compare(0, r.size(), r) == 0;
      EXPECT_TRUE(found) << c.path << " does not export " << r;
    }
    for (const auto& n : names) {
      EXPECT_TRUE(StartsWithAny(n, c.allowed) || StartsWithAny(n, always)) << c.path << " exports " << n;
      EXPECT_FALSE(StartsWithAny(n, c.refused)) << c.path << " exports the test seam " << n;
    }
  }
}
