// Feeds arbitrary text to the attribute-file reader with the server's own
// attribute filter. Messages are counted, not printed, to keep it fast.
#include <cups/ipp.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "attribute_file_callbacks.h"
#include "attribute_file_reader.h"
#include "cups_ptr.h"

namespace {

int CountError(quillpost::AttributeFile& file, void* user_data, const char* message) {
  // Every message names a line of the file being read.
  if (!message || file.line() < 0) __builtin_trap();
  ++*static_cast<size_t*>(user_data);
  return 1;
}

int SkipToken(quillpost::AttributeFile& file, quillpost::AttributeFileVars& vars, void* user_data,
              const char* token) {
  if (!token) return quillpost::capfile_token_cb(file, vars, user_data, token);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillpost::AttributeFileVars vars(quillpost::capfile_attr_cb, CountError, SkipToken);
  vars.Set("SERVERNAME", "fuzz.example.com");
  vars.Set("SERVERPORT", "8631");
  size_t messages = 0;
  // INCLUDEs are looked up next to a file that does not exist, so they only
  // reach real files by absolute path.
  quillpost::IppPtr attrs(
      quillpost::parse_attribute_text(std::string_view(reinterpret_cast<const char*>(data), size),
                                      "/nonexistent/fuzz.attrs", vars, &messages));
  if (!attrs) __builtin_trap();
  // The set must be whole enough to be sent.
  (void)ippLength(attrs.get());
  return 0;
}
