// The built-in printer icon served at "/icon.png" when no icon file is
// given: a 128x128 RGBA PNG embedded at build time.
#pragma once

#include <cstddef>

namespace quillpost {

extern const unsigned char printer_png[];
extern const size_t printer_png_size;

}  // namespace quillpost
