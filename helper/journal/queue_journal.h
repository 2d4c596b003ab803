// The cleanup journal: every private queue the daemon creates is recorded in
// "queues.json" before it exists and forgotten only once the printing system
// has deleted it, so neither a crash nor a failed deletion leaves a queue
// behind for good. Also the process-wide state that sessions share with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "message_channel.h"

namespace quillpost::helper {

// "Quillpost_" + uid + "_" + the first 16 digits of the account key. Raises
// "Invalid printer owner." for uid 0 or a key that is not 64 lowercase
// hexadecimal digits.
std::string Queue(uid_t uid, const std::string& account_key);

// True when `name` is "Quillpost_" + uid + "_" followed by exactly 16
// lowercase hexadecimal digits.
bool OwnedQueue(const std::string& name, uid_t uid);

// True when `value` is a string of exactly `n` characters from
// "0123456789abcdef".
bool Hex(const Json& value, size_t n);

// Guards Records, ActiveLeases, the journal file and every queue change the
// daemon makes in the printing system. Recursive: Remove and Save take it
// again under callers that hold it.
// "Queue NAME of uid UID is left for retry.", for the log line of a
// removal that failed; `record` is the queue's journal record.
std::string LeftForRetry(const std::string& name, const Json& record);

std::recursive_mutex& StateLock();

// Queue name to {"uid", "accountKey", "lease"}; equal to the journal file
// after every Save. Callers hold StateLock.
Json& Records();

// Leases of the sessions live in this process; their queues are left to
// those sessions. Callers hold StateLock.
std::set<std::string>& ActiveLeases();

// Makes sure the support directory is safe, loads Records from the journal
// (a damaged journal is moved aside to the damaged copy and never trusted),
// empties ActiveLeases and the retry pass's counts, and runs one
// RetryCleanup pass. Raises the directory messages, "Cannot preserve damaged
// printer cleanup state." and the first pass's journal write errors.
void LoadJournal();

// Writes Records to the journal atomically with mode 0600, then flushes the
// file and the support directory. Raises "Cannot persist printer cleanup
// state." or "Cannot sync printer state.".
void Save();

// Deletes one journaled queue and its record. True when nothing is left to
// do (no record, another session's lease, deleted or already gone); false
// when the printing system refused. Raises "Invalid printer recovery record."
// for a name outside its owner's naming scheme, and the connection's and
// Save's errors.
bool Remove(const std::string& name, const std::optional<std::string>& lease);

// One retry pass over the journaled queues of no live session, each no
// earlier than its back-off allows: after the n-th failure the next attempt
// waits min(5 x 2^min(n, 6), 300) seconds. Failures are counted and logged,
// never raised.
void RetryCleanup();

// Deletes queues of the naming scheme that the journal does not list, whose
// device URI is ipp://localhost or 127.0.0.1 (any port) /ipp/print: those of
// `uid`, or of every owner when uid is 0. Holds StateLock for the sweep, so a
// caller may hold it across more. Lists over the printing-system socket, like
// every other request. Raises "Cannot remove an orphaned Quillpost printer."
// or the connection's error.
void RemoveUnjournaledQueues(uid_t uid);

// The retry pass's clock; tests set their own to step through the back-off.
using CleanupClock = std::chrono::steady_clock::time_point (*)();
void SetCleanupClock(CleanupClock clock);

}  // namespace quillpost::helper
