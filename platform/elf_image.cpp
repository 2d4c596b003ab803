// ELF64 header, program header and section header walk. Only what the
// signature needs is read; every table is checked to lie inside the file
// before any entry of it is touched, and tables are read a block at a time.
#include "elf_image.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quillpost::platform {
namespace {

// With its terminator: a name is ours only if these bytes match exactly.
constexpr char kInfoPlistSection[] = "__info_plist";
constexpr uint64_t kEntriesPerBlock = 1024;

// A copy of a structure at `offset`, when it lies wholly inside the file.
template <typename T>
std::optional<T> ReadAt(const ByteSource& file, uint64_t offset) {
  std::string bytes;
  if (!file.ReadAt(offset, sizeof(T), bytes)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// offset + count * size, when it neither wraps nor passes the file's end.
std::optional<uint64_t> TableEnd(const ByteSource& file, uint64_t offset, uint64_t count,
                                 uint64_t size) {
  if (count != 0 && size > UINT64_MAX / count) return std::nullopt;
  const uint64_t bytes = count * size;
  if (offset > file.size() || bytes > file.size() - offset) return std::nullopt;
  return offset + bytes;
}

// The entries of a header table already known to lie inside the file.
template <typename T>
class Table {
 public:
  Table(const ByteSource& file, uint64_t offset, uint64_t count)
      : file_(file), offset_(offset), count_(count) {}

  std::optional<T> operator[](uint64_t index) {
    if (index >= count_) return std::nullopt;
    if (index < first_ || index >= first_ + held_) {
      first_ = index - index % kEntriesPerBlock;
      held_ = std::min(kEntriesPerBlock, count_ - first_);
      if (!file_.ReadAt(offset_ + first_ * sizeof(T), held_ * sizeof(T), block_)) {
        held_ = 0;
        return std::nullopt;
      }
    }
    T value;
    std::memcpy(&value, block_.data() + (index - first_) * sizeof(T), sizeof(T));
    return value;
  }

 private:
  const ByteSource& file_;
  uint64_t offset_;
  uint64_t count_;
  uint64_t first_ = 0;
  uint64_t held_ = 0;
  std::string block_;
};

}  // namespace

std::optional<ElfImage> ReadElfImage(const ByteSource& file) {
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

  Table<Elf64_Phdr> programs(file, header->e_phoff, header->e_phnum);
  for (uint64_t i = 0; i < header->e_phnum; ++i) {
    auto program = programs[i];
    if (!program) return std::nullopt;
    auto end = TableEnd(file, program->p_offset, 1, program->p_filesz);
    if (!end) return std::nullopt;
    image.image_end = std::max(image.image_end, *end);
  }

  if (header->e_shnum == 0) return image;
  Table<Elf64_Shdr> sections(file, header->e_shoff, header->e_shnum);
  if (header->e_shstrndx >= header->e_shnum) return std::nullopt;
  auto names = sections[header->e_shstrndx];
  if (!names || names->sh_type != SHT_STRTAB || names->sh_size == 0 ||
      !TableEnd(file, names->sh_offset, 1, names->sh_size))
    return std::nullopt;
  // A table that ends in a terminator ends every name inside it.
  std::string last;
  if (!file.ReadAt(names->sh_offset + names->sh_size - 1, 1, last) || last[0] != '\0')
    return std::nullopt;

  std::string name;
  for (uint64_t i = 0; i < header->e_shnum; ++i) {
    auto section = sections[i];
    if (!section) return std::nullopt;
    if (section->sh_type == SHT_NOBITS || section->sh_type == SHT_NULL) continue;
    auto end = TableEnd(file, section->sh_offset, 1, section->sh_size);
    if (!end) return std::nullopt;
    image.image_end = std::max(image.image_end, *end);

    if (section->sh_name >= names->sh_size) return std::nullopt;
    const uint64_t room =
        std::min<uint64_t>(sizeof kInfoPlistSection, names->sh_size - section->sh_name);
    if (!file.ReadAt(names->sh_offset + section->sh_name, room, name)) return std::nullopt;
    if (name != std::string_view(kInfoPlistSection, sizeof kInfoPlistSection)) continue;
    if (image.info_plist) return std::nullopt;
    image.info_plist = ElfImage::Range{section->sh_offset, section->sh_size};
  }
  return image;
}

std::optional<ElfImage> ReadElfImage(std::string_view file) {
  return ReadElfImage(BufferSource(file));
}

}  // namespace quillpost::platform
