// The cleanup journal's entry points that the daemon loop calls. The journal
// itself is not part of this build yet: with no sessions there are no queues
// to journal, so loading and retrying have nothing to do.
#pragma once

namespace quillpost::helper {

// Loads the cleanup journal and makes one pass of removals.
void LoadJournal();

// One background pass over journaled queues whose removal is pending.
void RetryCleanup();

}  // namespace quillpost::helper
