// The administrator's decision that printing support stays removed.
#pragma once

namespace quillpost::helper {

// True exactly when the printing-disabled marker is a regular file (not a
// symbolic link) owned by root and writable by neither group nor others.
// Never raises; only reads file metadata.
bool Disabled();

}  // namespace quillpost::helper
