// Feeds arbitrary bytes as a PPD file to the PPD capability source (libcups'
// PPD reader, then our mapping and attribute builder).
#include <cups/ipp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "capability_sources.h"
#include "cups_ptr.h"

namespace {

int MemoryFile() {
  static int fd = memfd_create("fuzz.ppd", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The source prints a line for every unreadable file; the sanitizers
  // report on descriptor 2 directly and still reach the terminal.
  std::FILE* quiet = std::fopen("/dev/null", "w");
  if (quiet) stderr = quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = MemoryFile();
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  quillpost::StringSet formats = {"image/pwg-raster", "image/urf"};
  quillpost::IppPtr attrs(quillpost::load_ppd_attributes(path.c_str(), formats));
  if (attrs) {
    (void)ippLength(attrs.get());
    if (!ippFindAttribute(attrs.get(), "printer-resolution-default", IPP_TAG_RESOLUTION))
      __builtin_trap();
  }
  return 0;
}
