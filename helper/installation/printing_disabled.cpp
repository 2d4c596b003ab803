/*
 * Judges the marker by its metadata alone; when lstat fails for whatever reason, printing counts
 * as not disabled.
 */
#include "printing_disabled.h"

#include <sys/stat.h>

#include "helper_paths.h"

namespace quillpost::helper {

bool Disabled() {
  struct stat info {};
  return ::lstat(paths::DisabledMarker().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_uid == 0 && (info.st_mode & 022) == 0;
}

}  // namespace quillpost::helper
