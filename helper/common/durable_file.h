// Durable writes of the helper's state files: a reader never sees a partial
// file, and once the caller has synced the file and its directory the new
// content and the rename survive a crash.
#pragma once

#include <sys/types.h>

#include <string>

namespace quillpost::helper {

// Replaces the file at `path` with `bytes` in one rename from a temporary
// file in the same directory, created with `mode`; the temporary file is
// flushed before the rename and removed on failure. False when any step
// failed; the old file is then untouched.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, mode_t mode);

// Opens `path` read-only, without following a symbolic link, and flushes it
// to stable storage (a directory makes its renames durable). Raises "Cannot
// sync printer state." when it cannot be opened or flushed.
void SyncPath(const std::string& path);

}  // namespace quillpost::helper
