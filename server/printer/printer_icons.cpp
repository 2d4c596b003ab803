/*
 * Keeps one static table of icons, so the span from printer_icons and the pointers from
 * printer_icon_for_path stay valid for the whole run; a path must match exactly, case included.
 */
#include <cstring>

#include "printer_icon.h"

namespace quillpost {

std::span<const PrinterIcon> printer_icons() {
  static const PrinterIcon icons[] = {
      {"/icon-48.png", 48, printer_png_48, printer_png_48_size},
      {"/icon.png", 128, printer_png, printer_png_size},
      {"/icon-512.png", 512, printer_png_512, printer_png_512_size},
  };
  return icons;
}

const PrinterIcon* printer_icon_for_path(const char* path) {
  if (!path) return nullptr;
  for (const PrinterIcon& icon : printer_icons()) {
    if (std::strcmp(icon.path, path) == 0) return &icon;
  }
  return nullptr;
}

}  // namespace quillpost
