// The built-in printer icon, drawn at 48, 128 and 512 pixels (RGBA PNGs
// embedded at build time), and the paths the server serves each size at.
#pragma once

#include <cstddef>
#include <span>

namespace quillpost {

extern const unsigned char printer_png_48[];
extern const size_t printer_png_48_size;
extern const unsigned char printer_png[];  // 128 pixels
extern const size_t printer_png_size;
extern const unsigned char printer_png_512[];
extern const size_t printer_png_512_size;

struct PrinterIcon {
  const char* path;  // e.g. "/icon-48.png"; the 128-pixel one is "/icon.png"
  int pixels;
  const unsigned char* png;
  size_t png_size;
};

// The sizes, smallest first, as "printer-icons" lists them.
std::span<const PrinterIcon> printer_icons();

// The icon served at `path`, or null when `path` is no icon path.
const PrinterIcon* printer_icon_for_path(const char* path);

}  // namespace quillpost
