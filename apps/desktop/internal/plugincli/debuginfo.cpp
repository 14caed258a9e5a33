#include "desktop/internal/plugincli/debuginfo.h"

#include <elf.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::desktop::internal::plugincli {
namespace {

// Reads exactly size bytes at offset; false when the file is shorter.
base::Result<bool> ReadAt(const platform::File& file, uint64_t offset, void* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(file.fd(), static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(platform::MakeSysError("read", file.name(), errno));
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool IsDebugName(std::string_view name) { return name.starts_with(".debug") || name.starts_with(".zdebug"); }

// The section table of a 32- or 64-bit file, Ehdr/Shdr its record types.
template <class Ehdr, class Shdr>
base::Result<uint64_t> SumDebugSections(const platform::File& file, uint64_t size) {
  Ehdr header{};
  QUORL_ASSIGN_OR_RETURN(bool whole, ReadAt(file, 0, &header, sizeof header));
  if (!whole || header.e_shoff == 0) return uint64_t{0};
  // Extended numbering (the count or the names' index kept in section 0) is
  // for files of 65,280 sections or more, which no plugin program is: refused
  // rather than left unread.
  if (header.e_shnum == 0 || header.e_shstrndx == SHN_XINDEX) {
    return base::Fail(base::Errorf("%s: the ELF section table uses extended numbering", file.name()));
  }
  if (header.e_shentsize != sizeof(Shdr) || header.e_shstrndx >= header.e_shnum ||
      header.e_shoff > size || (size - header.e_shoff) / sizeof(Shdr) < header.e_shnum) {
    return base::Fail(base::Errorf("%s: the ELF section table is damaged", file.name()));
  }
  std::vector<Shdr> sections(header.e_shnum);
  QUORL_ASSIGN_OR_RETURN(whole, ReadAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Shdr)));
  if (!whole) return base::Fail(base::Errorf("%s: the ELF section table is cut short", file.name()));
  const Shdr& names = sections[header.e_shstrndx];
  if (names.sh_offset > size || names.sh_size > size - names.sh_offset || names.sh_size > (64u << 20)) {
    return base::Fail(base::Errorf("%s: the ELF section names are damaged", file.name()));
  }
  std::string table(names.sh_size, '\0');
  QUORL_ASSIGN_OR_RETURN(whole, ReadAt(file, names.sh_offset, table.data(), table.size()));
  if (!whole) return base::Fail(base::Errorf("%s: the ELF section names are cut short", file.name()));
  uint64_t total = 0;
  for (const Shdr& section : sections) {
    if (section.sh_name >= table.size() || section.sh_type == SHT_NOBITS) continue;
    const std::string_view name(table.c_str() + section.sh_name);
    if (!IsDebugName(name)) continue;
    // A section beyond the file is damage, not size: summed, two of them
    // could wrap the total round to nothing.
    if (section.sh_offset > size || section.sh_size > size - section.sh_offset) {
      return base::Fail(base::Errorf("%s: the ELF section %s lies beyond the file", file.name(), name));
    }
    total += section.sh_size;
  }
  return total;
}

}  // namespace

base::Result<uint64_t> DebugInfoBytes(const platform::RootedFolder& folder, std::string_view program) {
  // Non-blocking, so that a named pipe in the program's place cannot hold the
  // command on its open; only a regular file is read.
  QUORL_ASSIGN_OR_RETURN(platform::File file, folder.OpenFile(program, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  QUORL_ASSIGN_OR_RETURN(struct stat st, file.Stat());
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("%s is not a regular file", file.name()));
  unsigned char ident[EI_NIDENT] = {};
  QUORL_ASSIGN_OR_RETURN(bool whole, ReadAt(file, 0, ident, sizeof ident));
  if (!whole || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return uint64_t{0};
  // Read in this machine's byte order: a program for another is no plugin
  // this host starts, and its table is left unread.
  const bool native = ident[EI_DATA] == (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB);
  if (!native) return uint64_t{0};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (ident[EI_CLASS] == ELFCLASS64) return SumDebugSections<Elf64_Ehdr, Elf64_Shdr>(file, size);
  if (ident[EI_CLASS] == ELFCLASS32) return SumDebugSections<Elf32_Ehdr, Elf32_Shdr>(file, size);
  return uint64_t{0};
}

}  // namespace quorl::desktop::internal::plugincli
