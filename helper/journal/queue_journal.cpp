#include "queue_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>

#include "daemon_log.h"
#include "durable_file.h"
#include "helper_directory.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "hex_text.h"
#include "printing_system.h"
#include "read_all.h"
#include "unique_fd.h"
#include "uuid_text.h"

namespace quillpost::helper {
namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

constexpr char kQueuePrefix[] = "Quillpost_";
constexpr size_t kAccountKeyDigits = 64;
constexpr size_t kQueueKeyDigits = 16;
constexpr long long kFirstDelaySeconds = 5;
constexpr unsigned kMaxDoublings = 6;
constexpr long long kMaxDelaySeconds = 300;

struct JournalState {
  std::mutex mutex;
  // Everything below is guarded by `mutex`.
  Json records = Json::object();  // equal to the journal file after every save
  // Leases of the sessions live in this process; their queues are left to
  // those sessions.
  std::set<std::string> live_leases;
  // Names whose queue someone is creating or deleting right now.
  std::set<std::string> claimed;
  // Signalled whenever a claim ends.
  std::condition_variable claim_ended;
  // The retry pass's own: failed attempts since this process started and
  // the earliest time of each queue's next attempt.
  std::map<std::string, unsigned long> attempts;
  std::map<std::string, Clock::time_point> deadlines;
};

JournalState& State() {
  static JournalState state;
  return state;
}

using Guard = std::unique_lock<std::mutex>;

Clock::time_point SteadyNow() { return Clock::now(); }
CleanupClock g_clock = &SteadyNow;

// A record's "uid": a whole number that fits a user id.
std::optional<uid_t> UidOf(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto uid = value.get<unsigned long long>();
    if (uid <= UINT_MAX) return static_cast<uid_t>(uid);
  } else if (value.is_number_integer()) {
    const auto uid = value.get<long long>();
    if (uid >= 0 && uid <= UINT_MAX) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<uid_t> RecordOwner(const Json& record) {
  auto uid = record.is_object() ? record.find("uid") : record.end();
  return uid == record.end() ? std::nullopt : UidOf(*uid);
}

// The record's lease, or nothing when it has none that is text.
std::optional<std::string> RecordLease(const Json& record) {
  auto lease = record.find("lease");
  if (lease == record.end() || !lease->is_string()) return std::nullopt;
  return lease->get<std::string>();
}

bool HexString(const Json& value, size_t digits) {
  return value.is_string() && LowerHexText(value.get<std::string>(), digits);
}

bool ValidRecord(const std::string& name, const Json& record) {
  if (!record.is_object()) return false;
  auto uid = record.find("uid");
  auto account_key = record.find("accountKey");
  auto lease = record.find("lease");
  if (uid == record.end() || !uid->is_number()) return false;
  const auto owner = UidOf(*uid);
  return owner && OwnedQueue(name, *owner) && account_key != record.end() &&
         HexString(*account_key, kAccountKeyDigits) && lease != record.end() && lease->is_string();
}

// One bad entry condemns the whole file.
bool UsableJournal(const Json& parsed) {
  if (!parsed.is_object()) return false;
  for (const auto& [name, record] : parsed.items()) {
    if (!ValidRecord(name, record)) return false;
  }
  return true;
}

std::optional<std::string> ReadJournalFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::nullopt;
  return platform::ReadAll(file.get());
}

// Moves a journal that cannot be trusted aside, where an administrator can
// still read it.
void PreserveDamagedJournal(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;  // nothing there: a first start
  const std::string copy = path + ".invalid-" + NewUuidText(messages::kHelperFailed);
  if (::rename(path.c_str(), copy.c_str()) != 0) Fail(messages::kCannotPreserveJournal);
  Log(LogLevel::kWarning, messages::kPreservedJournal);
}

// "Quillpost_" + a user id without leading zeros + "_" + 16 hexadecimal
// digits: the names the daemon gives, whoever the owner.
bool SchemeQueue(const std::string& name) {
  const std::string prefix = kQueuePrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t digits = prefix.size();
  const size_t underscore = name.find('_', digits);
  if (underscore == std::string::npos || underscore == digits || name[digits] == '0') return false;
  for (size_t i = digits; i < underscore; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return LowerHexText(std::string_view(name).substr(underscore + 1), kQueueKeyDigits);
}

// Only a queue that points at a print server on this machine is ours to
// delete; look-alikes that point elsewhere are left alone.
bool PointsAtLocalServer(const char* device_uri) {
  const std::optional<DeviceAddress> address = ParseDeviceUri(device_uri);
  if (!address) return false;
  const std::string path = address->resource.substr(0, address->resource.find_first_of("?#"));
  return address->scheme == "ipp" && address->OnThisMachine() && path == "/ipp/print";
}

std::chrono::seconds Delay(unsigned long attempt) {
  const auto doublings = static_cast<unsigned>(std::min<unsigned long>(attempt, kMaxDoublings));
  return std::chrono::seconds(std::min(kFirstDelaySeconds << doublings, kMaxDelaySeconds));
}

// "Queue NAME of uid UID is left for retry.", for the log line of a removal
// that failed; `record` is the queue's journal record.
std::string LeftForRetry(const std::string& name, const Json& record) {
  const auto owner = RecordOwner(record);
  return "Queue " + name + (owner ? " of uid " + std::to_string(*owner) : std::string()) +
         " is left for retry.";
}

// Writes the records to the journal atomically with mode 0600, then flushes
// the file and the support directory. Under the mutex, so two writers never
// interleave. Raises "Cannot persist printer cleanup state." or "Cannot sync
// printer state.".
void SaveLocked(const JournalState& state) {
  const std::string path = paths::CleanupJournal();
  if (!ReplaceFileAtomically(path, JSON(state.records), 0600)) {
    Fail(messages::kCannotPersistJournal);
  }
  SyncPath(path);
  SyncPath(paths::SupportDirectory());
}

}  // namespace

// Claims are made and ended only here, under the mutex. A claim must never
// end while its holder still holds the mutex: declare it before the guard.
class JournalClaims {
 public:
  // Waits until nobody claims `name`; `guard` holds the mutex before and
  // after.
  static void Await(Guard& guard, const std::string& name) {
    JournalState& state = State();
    state.claim_ended.wait(guard, [&] { return state.claimed.count(name) == 0; });
  }

  static QueueClaim Take(Guard& guard, const std::string& name) {
    Await(guard, name);
    State().claimed.insert(name);
    return QueueClaim(name);
  }

  static void End(const std::string& name) {
    JournalState& state = State();
    {
      std::lock_guard lock(state.mutex);
      state.claimed.erase(name);
    }
    state.claim_ended.notify_all();
  }
};

QueueClaim::QueueClaim(QueueClaim&& other) noexcept : name_(std::move(other.name_)) {
  other.name_.reset();
}

QueueClaim::~QueueClaim() {
  if (name_) JournalClaims::End(*name_);
}

namespace {

// Deletes the queue of the claimed `name` and then forgets its record. True
// when deleted or without a record; false when the printing system refused.
bool DeleteClaimed(const QueueClaim&, const std::string& name) {
  JournalState& state = State();
  uid_t owner = 0;
  {
    std::lock_guard lock(state.mutex);
    auto entry = state.records.find(name);
    if (entry == state.records.end()) return true;
    const auto uid = RecordOwner(*entry);
    if (!uid || !OwnedQueue(name, *uid)) Fail(messages::kInvalidRecoveryRecord);
    owner = *uid;
  }
  if (!DeletionSucceeded(SendAdminRequest(Request(kDeletePrinter, name)))) return false;
  std::lock_guard lock(state.mutex);
  state.records.erase(name);
  SaveLocked(state);
  Log(LogLevel::kInfo, "Removed queue " + name + " of uid " + std::to_string(owner) + ".");
  return true;
}

// The retry pass's claim on `name`: nothing when the record is gone, its
// session is live (it removes the queue itself) or its back-off has not
// run out.
std::optional<QueueClaim> ClaimForRetry(const std::string& name) {
  JournalState& state = State();
  Guard guard(state.mutex);
  JournalClaims::Await(guard, name);
  auto entry = state.records.find(name);
  if (entry == state.records.end()) return std::nullopt;
  const auto lease = RecordLease(*entry);
  if (lease && state.live_leases.count(*lease) != 0) return std::nullopt;
  auto deadline = state.deadlines.find(name);
  if (deadline != state.deadlines.end() && deadline->second > g_clock()) return std::nullopt;
  return JournalClaims::Take(guard, name);
}

// Counts a failed attempt, sets the next one's time and logs why.
void CountFailedAttempt(const std::string& name, const std::string& error) {
  JournalState& state = State();
  std::string line;
  {
    std::lock_guard lock(state.mutex);
    const unsigned long attempt = ++state.attempts[name];
    state.deadlines[name] = g_clock() + Delay(attempt);
    line = messages::kCleanupFailedPrefix + std::to_string(attempt) + "): " + error + " " +
           LeftForRetry(name, state.records.value(name, Json::object()));
  }
  Log(LogLevel::kWarning, line);
}

// The sweep's claim on `name`: nothing when the journal lists it or someone
// claims it, since then the queue is a session's or being deleted already.
std::optional<QueueClaim> ClaimUnjournaled(const std::string& name) {
  JournalState& state = State();
  Guard guard(state.mutex);
  if (state.records.contains(name) || state.claimed.count(name) != 0) return std::nullopt;
  return JournalClaims::Take(guard, name);
}

}  // namespace

std::string Queue(uid_t uid, const std::string& account_key) {
  if (uid == 0 || !LowerHexText(account_key, kAccountKeyDigits)) {
    Fail(messages::kInvalidPrinterOwner);
  }
  return kQueuePrefix + std::to_string(uid) + "_" + account_key.substr(0, kQueueKeyDigits);
}

bool OwnedQueue(const std::string& name, uid_t uid) {
  const std::string prefix = kQueuePrefix + std::to_string(uid) + "_";
  return name.compare(0, prefix.size(), prefix) == 0 &&
         LowerHexText(std::string_view(name).substr(prefix.size()), kQueueKeyDigits);
}

void SetCleanupClock(CleanupClock clock) { g_clock = clock ? clock : &SteadyNow; }

QueueClaim ClaimQueue(const std::string& queue, uid_t uid, const std::string& account_key,
                      const std::string& lease) {
  JournalState& state = State();
  std::optional<QueueClaim> claim;
  Guard guard(state.mutex);
  claim.emplace(JournalClaims::Take(guard, queue));
  auto entry = state.records.find(queue);
  const bool left_by_dead_daemon = entry != state.records.end();
  if (left_by_dead_daemon) {
    const auto held = RecordLease(*entry);
    if (held && state.live_leases.count(*held) != 0) Fail(messages::kSessionActive);
    auto key = entry->find("accountKey");
    if (key == entry->end() || *key != account_key) Fail(messages::kIdentityConflict);
  }
  guard.unlock();
  if (left_by_dead_daemon && !DeleteClaimed(*claim, queue)) {
    Fail(messages::kPreviousQueueNotRemoved);
  }
  guard.lock();
  // On disk before the queue exists.
  state.records[queue] = {{"uid", uid}, {"accountKey", account_key}, {"lease", lease}};
  SaveLocked(state);
  state.live_leases.insert(lease);
  return std::move(*claim);
}

bool RemoveQueue(const std::string& name, const std::optional<std::string>& lease) {
  JournalState& state = State();
  std::optional<QueueClaim> claim;
  Guard guard(state.mutex);
  JournalClaims::Await(guard, name);
  auto entry = state.records.find(name);
  if (entry == state.records.end()) return true;
  if (lease && RecordLease(*entry) != *lease) return true;  // another session's
  claim.emplace(JournalClaims::Take(guard, name));
  guard.unlock();
  return DeleteClaimed(*claim, name);
}

void ReleaseQueue(const std::string& queue, const std::string& lease) {
  JournalState& state = State();
  std::string left;
  {
    std::lock_guard lock(state.mutex);
    state.live_leases.erase(lease);
    left = LeftForRetry(queue, state.records.value(queue, Json::object()));
  }
  // Named boundary: a session's end never fails for the printing system;
  // the record stays journaled and the retry pass deletes the queue later.
  try {
    if (!RemoveQueue(queue, lease)) {
      Log(LogLevel::kWarning, std::string(messages::kCleanupPending) + " " + left);
    }
  } catch (const HelperError&) {
    Log(LogLevel::kWarning, std::string(messages::kCleanupFailed) + " " + left);
  }
}

std::vector<std::string> JournaledQueues(uid_t uid) {
  JournalState& state = State();
  std::lock_guard lock(state.mutex);
  std::vector<std::string> names;
  for (const auto& [name, record] : state.records.items()) {
    auto owner = record.find("uid");
    if (owner != record.end() && owner->is_number_integer() && owner->get<long long>() == uid) {
      names.push_back(name);
    }
  }
  return names;
}

bool JournalEmpty() {
  JournalState& state = State();
  std::lock_guard lock(state.mutex);
  return state.records.empty();
}

void LoadJournal() {
  Directory(paths::SupportDirectory());
  JournalState& state = State();
  {
    std::lock_guard lock(state.mutex);
    const std::string path = paths::CleanupJournal();
    const auto data = ReadJournalFile(path);
    Json parsed = data ? Json::parse(*data, nullptr, false) : Json(Json::value_t::discarded);
    if (UsableJournal(parsed)) {
      state.records = std::move(parsed);
    } else {
      state.records = Json::object();
      PreserveDamagedJournal(path);
    }
    state.live_leases.clear();
    state.attempts.clear();
    state.deadlines.clear();
  }
  RetryCleanup();
}

void RetryCleanup() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(State().mutex);
    for (const auto& [name, record] : State().records.items()) names.push_back(name);
  }
  for (const std::string& name : names) {
    std::optional<QueueClaim> claim = ClaimForRetry(name);
    if (!claim) continue;
    std::string error;
    // Named boundary: one queue's failure is counted and logged, and the
    // pass goes on to the next.
    try {
      if (DeleteClaimed(*claim, name)) {
        std::lock_guard lock(State().mutex);
        State().attempts.erase(name);
        State().deadlines.erase(name);
        continue;
      }
      error = messages::kRemovalPending;
    } catch (const HelperError& failure) {
      error = ReplyMessage(failure.message());
    }
    CountFailedAttempt(name, error);
  }
}

void RemoveUnjournaledQueues(uid_t uid) {
  // The same socket as every other request, so the sweep sees the queues the
  // daemon made.
  HttpPtr http = ConnectCups();
  DestinationList list;
  list.count = cupsGetDests2(http.get(), &list.dests);
  for (int i = 0; i < list.count; ++i) {
    const cups_dest_t& dest = list.dests[i];
    if (dest.instance || !dest.name) continue;
    const std::string name = dest.name;
    if (uid == 0 ? !SchemeQueue(name) : !OwnedQueue(name, uid)) continue;
    if (!PointsAtLocalServer(cupsGetOption("device-uri", dest.num_options, dest.options))) {
      continue;
    }
    const std::optional<QueueClaim> claim = ClaimUnjournaled(name);
    if (!claim) continue;
    if (!DeletionSucceeded(SendAdminRequest(Request(kDeletePrinter, name)))) {
      Fail(messages::kCannotRemoveOrphan);
    }
    Log(LogLevel::kInfo, "Removed unjournaled queue " + name + ".");
  }
}

JournalContents JournalContentsForTesting() {
  std::lock_guard lock(State().mutex);
  return {State().records, State().live_leases};
}

void PlaceRecordForTesting(const std::string& name, const Json& record) {
  std::lock_guard lock(State().mutex);
  State().records[name] = record;
  SaveLocked(State());
}

}  // namespace quillpost::helper
