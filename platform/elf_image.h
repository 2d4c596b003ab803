// Reads what code signatures need from a 64-bit little-endian ELF file held
// in memory: where the ELF image ends (anything after it is not part of the
// program) and the bytes of the "__info_plist" section. Every offset and
// size in the file is bounds-checked; a hostile file yields nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillpost::platform {

struct ElfImage {
  // One past the last byte any header, segment or section of the file uses.
  uint64_t image_end = 0;
  // The "__info_plist" section's bytes (a view into the file), if present.
  std::optional<std::string_view> info_plist;
};

// Nothing when `file` is not a well-formed 64-bit little-endian ELF file, a
// header points outside it, or it has more than one "__info_plist" section.
std::optional<ElfImage> ReadElfImage(std::string_view file);

}  // namespace quillpost::platform
