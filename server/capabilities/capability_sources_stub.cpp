// Placeholder until the PPD and attribute-file readers land: both sources
// give no attribute set.
#include <cstdio>

#include "capability_sources.h"

namespace quillpost {

ipp_t* load_ppd_attributes(const char* ppd_file, StringSet&) {
  std::fprintf(stderr, "spoolhost: Unable to open \"%s\": PPD files are not supported yet.\n",
               ppd_file);
  return nullptr;
}

ipp_t* load_attribute_file(const char*, int, const char*) { return nullptr; }

}  // namespace quillpost
