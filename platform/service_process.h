// What a daemon tells the service manager that runs it, and how its
// standard error is read. Both are no-ops or false outside systemd.
#pragma once

namespace quillpost::platform {

// Tells systemd that the daemon is ready to serve (sd_notify "READY=1");
// does nothing when no service manager asked for the notification.
void NotifyServiceReady();

// True when standard error is the stream systemd connected to the journal
// (JOURNAL_STREAM names its device and inode), so that a "<N>" prefix on a
// line sets its priority and the journal stamps the time.
bool StandardErrorIsJournal();

}  // namespace quillpost::platform
