#include "queue_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <vector>

#include "daemon_log.h"
#include "durable_file.h"
#include "helper_directory.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "printing_system.h"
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
  std::recursive_mutex lock;
  // Everything below is guarded by `lock`.
  Json records = Json::object();
  std::set<std::string> active_leases;
  // The retry pass's own: failed attempts since this process started and
  // the earliest time of each queue's next attempt.
  std::map<std::string, unsigned long> attempts;
  std::map<std::string, Clock::time_point> deadlines;
};

JournalState& State() {
  static JournalState state;
  return state;
}

Clock::time_point SteadyNow() { return Clock::now(); }
CleanupClock g_clock = &SteadyNow;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool HexText(const std::string& text, size_t n) {
  return text.size() == n && std::all_of(text.begin(), text.end(), IsHexDigit);
}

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

bool ValidRecord(const std::string& name, const Json& record) {
  if (!record.is_object()) return false;
  auto uid = record.find("uid");
  auto account_key = record.find("accountKey");
  auto lease = record.find("lease");
  if (uid == record.end() || !uid->is_number()) return false;
  const auto owner = UidOf(*uid);
  return owner && OwnedQueue(name, *owner) && account_key != record.end() &&
         Hex(*account_key, kAccountKeyDigits) && lease != record.end() && lease->is_string();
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
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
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
  return HexText(name.substr(underscore + 1), kQueueKeyDigits);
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

}  // namespace

std::string LeftForRetry(const std::string& name, const Json& record) {
  auto uid = record.is_object() ? record.find("uid") : record.end();
  const auto owner = uid == record.end() ? std::nullopt : UidOf(*uid);
  return "Queue " + name + (owner ? " of uid " + std::to_string(*owner) : std::string()) +
         " is left for retry.";
}

std::string Queue(uid_t uid, const std::string& account_key) {
  if (uid == 0 || !HexText(account_key, kAccountKeyDigits)) Fail(messages::kInvalidPrinterOwner);
  return kQueuePrefix + std::to_string(uid) + "_" + account_key.substr(0, kQueueKeyDigits);
}

bool OwnedQueue(const std::string& name, uid_t uid) {
  const std::string prefix = kQueuePrefix + std::to_string(uid) + "_";
  return name.compare(0, prefix.size(), prefix) == 0 &&
         HexText(name.substr(prefix.size()), kQueueKeyDigits);
}

bool Hex(const Json& value, size_t n) {
  return value.is_string() && HexText(value.get<std::string>(), n);
}

std::recursive_mutex& StateLock() { return State().lock; }
Json& Records() { return State().records; }
std::set<std::string>& ActiveLeases() { return State().active_leases; }

void SetCleanupClock(CleanupClock clock) { g_clock = clock ? clock : &SteadyNow; }

void LoadJournal() {
  Directory(paths::SupportDirectory());
  std::lock_guard lock(StateLock());
  JournalState& state = State();
  const std::string path = paths::CleanupJournal();
  const auto data = ReadJournalFile(path);
  Json parsed = data ? Json::parse(*data, nullptr, false) : Json(Json::value_t::discarded);
  if (UsableJournal(parsed)) {
    state.records = std::move(parsed);
  } else {
    state.records = Json::object();
    PreserveDamagedJournal(path);
  }
  state.active_leases.clear();
  state.attempts.clear();
  state.deadlines.clear();
  RetryCleanup();
}

void Save() {
  std::lock_guard lock(StateLock());
  const std::string path = paths::CleanupJournal();
  if (!ReplaceFileAtomically(path, JSON(Records()), 0600)) Fail(messages::kCannotPersistJournal);
  SyncPath(path);
  SyncPath(paths::SupportDirectory());
}

bool Remove(const std::string& name, const std::optional<std::string>& lease) {
  std::lock_guard lock(StateLock());
  Json& records = Records();
  auto entry = records.find(name);
  if (entry == records.end()) return true;
  if (lease) {
    auto recorded = entry->find("lease");
    if (recorded == entry->end() || *recorded != *lease) return true;  // another session's
  }
  auto uid = entry->find("uid");
  const auto owner = uid == entry->end() ? std::nullopt : UidOf(*uid);
  if (!owner || !OwnedQueue(name, *owner)) Fail(messages::kInvalidRecoveryRecord);

  if (!DeletionSucceeded(SendAdminRequest(Request(kDeletePrinter, name)))) return false;
  records.erase(name);
  Save();
  Log(LogLevel::kInfo, "Removed queue " + name + " of uid " + std::to_string(*owner) + ".");
  return true;
}

void RetryCleanup() {
  std::lock_guard lock(StateLock());
  JournalState& state = State();
  std::vector<std::string> names;
  for (const auto& [name, record] : state.records.items()) names.push_back(name);

  for (const std::string& name : names) {
    auto entry = state.records.find(name);
    if (entry == state.records.end()) continue;
    auto lease = entry->find("lease");
    if (lease != entry->end() && lease->is_string() &&
        state.active_leases.count(lease->get<std::string>()) != 0) {
      continue;  // its session is live and removes it itself
    }
    auto deadline = state.deadlines.find(name);
    if (deadline != state.deadlines.end() && deadline->second > g_clock()) continue;

    std::string error;
    try {
      if (Remove(name, std::nullopt)) {
        state.attempts.erase(name);
        state.deadlines.erase(name);
        continue;
      }
      error = messages::kRemovalPending;
    } catch (const HelperError& failure) {
      error = ReplyMessage(failure.message());
    }
    const unsigned long attempt = ++state.attempts[name];
    state.deadlines[name] = g_clock() + Delay(attempt);
    Log(LogLevel::kWarning, messages::kCleanupFailedPrefix + std::to_string(attempt) +
                                "): " + error + " " +
                                LeftForRetry(name, state.records.value(name, Json::object())));
  }
}

void RemoveUnjournaledQueues(uid_t uid) {
  std::lock_guard lock(StateLock());
  // The same socket as every other request, so the sweep sees the queues the
  // daemon made.
  HttpConnection http = ConnectCups();
  DestinationList list;
  list.count = cupsGetDests2(http.get(), &list.dests);
  for (int i = 0; i < list.count; ++i) {
    const cups_dest_t& dest = list.dests[i];
    if (dest.instance || !dest.name) continue;
    const std::string name = dest.name;
    if (Records().contains(name)) continue;
    if (uid == 0 ? !SchemeQueue(name) : !OwnedQueue(name, uid)) continue;
    if (!PointsAtLocalServer(cupsGetOption("device-uri", dest.num_options, dest.options))) {
      continue;
    }
    if (!DeletionSucceeded(SendAdminRequest(Request(kDeletePrinter, name)))) {
      Fail(messages::kCannotRemoveOrphan);
    }
    Log(LogLevel::kInfo, "Removed unjournaled queue " + name + ".");
  }
}

}  // namespace quillpost::helper
