// The cleanup journal: every private queue the daemon creates is recorded in
// "queues.json" before it exists and forgotten only once the printing system
// has deleted it, so neither a crash nor a failed deletion leaves a queue
// behind for good. The journal alone reads and writes its records and the
// file; sessions, the user's unregistration and the uninstaller ask it.
//
// Its mutex guards memory and the file write only, never a request to the
// printing system: creating a queue runs lpadmin (up to 8 seconds) and
// deleting one is an IPP request, and the daemon's other connections must
// not wait on them. What the mutex once promised across those requests is
// promised by a claim on the queue's name instead: whoever creates or
// deletes a queue claims its name first and keeps the claim until the
// printing system has answered. A second claim on the name waits for the
// first to end, so two sessions racing for one name, or a removal racing a
// session's setup, take turns exactly as they did behind the one lock; the
// sweep of unjournaled queues claims each name it deletes and leaves alone
// any name journaled or claimed meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "message_channel.h"

namespace quillpost::helper {

// "Quillpost_" + uid + "_" + the first 16 digits of the account key. Raises
// "Invalid printer owner." for uid 0 or a key that is not 64 lowercase
// hexadecimal digits.
std::string Queue(uid_t uid, const std::string& account_key);

// True when `name` is "Quillpost_" + uid + "_" followed by exactly 16
// lowercase hexadecimal digits.
bool OwnedQueue(const std::string& name, uid_t uid);

class JournalClaims;

// A claim on one queue name, held while its owner changes that queue in the
// printing system; ends when destroyed.
class QueueClaim {
 public:
  QueueClaim(QueueClaim&& other) noexcept;
  QueueClaim(const QueueClaim&) = delete;
  QueueClaim& operator=(const QueueClaim&) = delete;
  QueueClaim& operator=(QueueClaim&&) = delete;
  ~QueueClaim();

 private:
  friend class JournalClaims;
  explicit QueueClaim(std::string name) : name_(std::move(name)) {}
  std::optional<std::string> name_;
};

// A session's claim on `queue`, once any claim on it has ended: refuses with
// "This account already has an active printer session." while a live
// session's lease holds the record and "Printer account identity conflict."
// when the record names another account key; deletes a record's queue left
// by a daemon that died ("The previous print queue could not be removed."
// when the printing system refuses); then journals {uid, account_key, lease} to disk and counts the
// lease as live. The queue may be created while the claim is held. Raises
// the deletion's and the journal write's errors too.
QueueClaim ClaimQueue(const std::string& queue, uid_t uid, const std::string& account_key,
                      const std::string& lease);

// Deletes one journaled queue and its record, once any claim on it has
// ended. True when nothing is left to do (no record, another session's
// lease, deleted or already gone); false when the printing system refused.
// Raises "Invalid printer recovery record." for a name outside its owner's
// naming scheme, and the connection's and the journal write's errors.
bool RemoveQueue(const std::string& name, const std::optional<std::string>& lease);

// A session's end: the lease no longer counts as live, and the queue is
// deleted if the lease still owns it. A removal that fails is logged with
// the queue's "left for retry" line and left to the retry pass; only
// failures other than the helper's own propagate.
void ReleaseQueue(const std::string& queue, const std::string& lease);

// The names of the queues journaled for `uid`.
std::vector<std::string> JournaledQueues(uid_t uid);

// True when no queue is journaled.
bool JournalEmpty();

// Makes sure the support directory is safe, loads the records from the
// journal (a damaged journal is moved aside to the damaged copy and never
// trusted), forgets every live lease and the retry pass's counts, and runs
// one RetryCleanup pass. Raises the directory messages, "Cannot preserve
// damaged printer cleanup state." and the first pass's journal write errors.
void LoadJournal();

// One retry pass over the journaled queues of no live session, each no
// earlier than its back-off allows: after the n-th failure the next attempt
// waits min(5 x 2^min(n, 6), 300) seconds. Failures are counted and logged,
// never raised.
void RetryCleanup();

// Deletes queues of the naming scheme that the journal does not list, whose
// device URI is ipp://localhost or 127.0.0.1 (any port) /ipp/print: those of
// `uid`, or of every owner when uid is 0. Lists over the printing-system
// socket, like every other request. Raises "Cannot remove an orphaned
// Quillpost printer." or the connection's error.
void RemoveUnjournaledQueues(uid_t uid);

// The retry pass's clock; tests set their own to step through the back-off.
using CleanupClock = std::chrono::steady_clock::time_point (*)();
void SetCleanupClock(CleanupClock clock);

// For tests: what the journal holds in memory, and a record placed as an
// older or damaged journal might hold it, then saved.
struct JournalContents {
  Json records;
  std::set<std::string> live_leases;
};
JournalContents JournalContentsForTesting();
void PlaceRecordForTesting(const std::string& name, const Json& record);

}  // namespace quillpost::helper
