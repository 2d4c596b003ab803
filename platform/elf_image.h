// Reads what code signatures need from a 64-bit little-endian ELF file:
// where the ELF image ends (anything after it is not part of the program)
// and where the "__info_plist" section lies. Every offset and size in the
// file is bounds-checked; a hostile file yields nothing. Only the headers,
// the two header tables and a few bytes of each section name are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "byte_source.h"

namespace quillpost::platform {

struct ElfImage {
  // One past the last byte any header, segment or section of the file uses.
  uint64_t image_end = 0;
  // Where the "__info_plist" section's bytes lie, if it is present.
  struct Range {
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  std::optional<Range> info_plist;
};

// Nothing when `file` is not a well-formed 64-bit little-endian ELF file, a
// header points outside it, or it has more than one "__info_plist" section.
std::optional<ElfImage> ReadElfImage(const ByteSource& file);
std::optional<ElfImage> ReadElfImage(std::string_view file);

}  // namespace quillpost::platform
