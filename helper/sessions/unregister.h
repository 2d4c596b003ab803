// Removing every private queue of one user on the user's request.
#pragma once

#include <sys/types.h>

#include <string>

namespace quillpost::helper {

// Deletes the user's journaled queues (even that of a live session), the
// user's queues the journal does not know, and the user's queues of the
// older naming scheme. Raises "A printer could not be
// removed.", "Cannot remove a legacy Quillpost printer." or the errors of
// the journal, the sweep and the connection.
void UnregisterUser(uid_t uid);

// True when the older scheme's queues of the account `user` are looked for:
// at most 48 characters, all letters, digits, "_" or "-".
bool LegacyUserName(const std::string& user);

// True when `name` is a queue of the older scheme of the account `user`:
// USER "_Quillpost_" 8 lowercase hexadecimal digits, optionally "_" and 1 to
// 5 decimal digits.
bool LegacyQueue(const std::string& name, const std::string& user);

}  // namespace quillpost::helper
