// File operations of the installation transaction. Each raises a
// PrinterInstallationError on failure; each write is made durable (file and
// directory flushed) before it returns.
#pragma once

#include <string>

#include "message_channel.h"

namespace quillpost::helper {

// Requires a regular file (not a link) owned by the effective user and
// writable by nobody else; raises "Unsafe printer installation file.".
void CheckFile(const std::string& path);

// Flushes the file or directory at `path`; raises "Cannot sync printer
// installation state.".
void SyncFile(const std::string& path);

// Replaces `path` with the compact JSON of `object`, mode 0644, then syncs
// it and its directory.
void WriteObject(const Json& object, const std::string& path);

// Replaces `destination` with a copy of `source` (content and permission
// bits) through a temporary in the destination's directory, so a reader or
// a crash sees the old file or the whole new one.
void CopyFile(const std::string& source, const std::string& destination);

// The directory part of `path` ("/" for a file at the top).
std::string ParentDirectory(const std::string& path);

}  // namespace quillpost::helper
