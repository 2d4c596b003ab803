// ELF64 header, program header and section header walk. Only what the
// signature needs is read; every table is checked to lie inside the file
// before any entry of it is touched.
#include "elf_image.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace quillpost::platform {
namespace {

constexpr std::string_view kInfoPlistSection = "__info_plist";

// A copy of a structure at `offset`, when it lies wholly inside the file.
template <typename T>
std::optional<T> ReadAt(std::string_view file, uint64_t offset) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// offset + count * size, when it neither wraps nor passes the file's end.
std::optional<uint64_t> TableEnd(std::string_view file, uint64_t offset, uint64_t count,
                                 uint64_t size) {
  if (count != 0 && size > UINT64_MAX / count) return std::nullopt;
  const uint64_t bytes = count * size;
  if (offset > file.size() || bytes > file.size() - offset) return std::nullopt;
  return offset + bytes;
}

}  // namespace

std::optional<ElfImage> ReadElfImage(std::string_view file) {
  auto header = ReadAt<Elf64_Ehdr>(file, 0);
  if (!header) return std::nullopt;
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_ident[EI_DATA] != ELFDATA2LSB ||
      header->e_ident[EI_VERSION] != EV_CURRENT || header->e_ehsize < sizeof(Elf64_Ehdr)) {
    return std::nullopt;
  }
  // Extended numbering (counts kept in section 0) is never produced for a
  // program of ours; refusing it keeps one way to read the tables.
  if ((header->e_shnum == 0 && header->e_shoff != 0) || header->e_shstrndx == SHN_XINDEX ||
      header->e_phnum == PN_XNUM) {
    return std::nullopt;
  }
  if (header->e_phnum != 0 && header->e_phentsize != sizeof(Elf64_Phdr)) return std::nullopt;
  if (header->e_shnum != 0 && header->e_shentsize != sizeof(Elf64_Shdr)) return std::nullopt;

  ElfImage image;
  image.image_end = header->e_ehsize;
  if (image.image_end > file.size()) return std::nullopt;

  auto programs_end = TableEnd(file, header->e_phoff, header->e_phnum, sizeof(Elf64_Phdr));
  auto sections_end = TableEnd(file, header->e_shoff, header->e_shnum, sizeof(Elf64_Shdr));
  if (!programs_end || !sections_end) return std::nullopt;
  if (header->e_phnum != 0) image.image_end = std::max(image.image_end, *programs_end);
  if (header->e_shnum != 0) image.image_end = std::max(image.image_end, *sections_end);

  for (uint64_t i = 0; i < header->e_phnum; ++i) {
    auto program = ReadAt<Elf64_Phdr>(file, header->e_phoff + i * sizeof(Elf64_Phdr));
    if (!program) return std::nullopt;
    auto end = TableEnd(file, program->p_offset, 1, program->p_filesz);
    if (!end) return std::nullopt;
    image.image_end = std::max(image.image_end, *end);
  }

  if (header->e_shnum == 0) return image;
  if (header->e_shstrndx >= header->e_shnum) return std::nullopt;
  auto names = ReadAt<Elf64_Shdr>(file, header->e_shoff + header->e_shstrndx * sizeof(Elf64_Shdr));
  if (!names || names->sh_type != SHT_STRTAB ||
      !TableEnd(file, names->sh_offset, 1, names->sh_size))
    return std::nullopt;
  const std::string_view name_table = file.substr(names->sh_offset, names->sh_size);

  for (uint64_t i = 0; i < header->e_shnum; ++i) {
    auto section = ReadAt<Elf64_Shdr>(file, header->e_shoff + i * sizeof(Elf64_Shdr));
    if (!section) return std::nullopt;
    if (section->sh_type == SHT_NOBITS || section->sh_type == SHT_NULL) continue;
    auto end = TableEnd(file, section->sh_offset, 1, section->sh_size);
    if (!end) return std::nullopt;
    image.image_end = std::max(image.image_end, *end);

    if (section->sh_name >= name_table.size()) return std::nullopt;
    const std::string_view rest = name_table.substr(section->sh_name);
    const size_t terminator = rest.find('\0');
    if (terminator == std::string_view::npos) return std::nullopt;
    if (rest.substr(0, terminator) != kInfoPlistSection) continue;
    if (image.info_plist) return std::nullopt;
    image.info_plist = file.substr(section->sh_offset, section->sh_size);
  }
  return image;
}

}  // namespace quillpost::platform
