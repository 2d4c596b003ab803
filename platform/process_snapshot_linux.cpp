// Process snapshots and process descriptors from /proc and the pidfd calls:
// effective uid from status, parent and start ticks from stat, the boot time
// from /proc/stat (read once), the executable from exe.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process_snapshot.h"
#include "read_all.h"

namespace quillpost::platform {
namespace {

// Reads a small /proc file whole; nothing when it cannot be opened.
std::optional<std::string> ReadProcFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return ReadAll(fd.get());
}

std::optional<long long> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// The value after "Key:" on its own line of a /proc text file.
std::optional<std::string> FieldOf(const std::string& text, const std::string& key) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, key.size(), key) == 0)
      return text.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<long long> ReadBootTime() {
  auto stat = ReadProcFile("/proc/stat");
  if (!stat) return std::nullopt;
  auto field = FieldOf(*stat, "btime ");
  if (!field) return std::nullopt;
  return ParseNumber(*field);
}

// The kernel derives "btime" from the wall clock, so it moves when the clock
// is stepped. Read once per process, it keeps every snapshot of one process
// equal; the first successful read wins.
std::optional<long long> BootTime() {
  static std::atomic<long long> boot{0};
  long long known = boot.load();
  if (known != 0) return known;
  auto read = ReadBootTime();
  if (!read || *read == 0) return std::nullopt;
  boot.compare_exchange_strong(known, *read);
  return boot.load();
}

struct StatFields {
  pid_t parent = 0;
  unsigned long long start_ticks = 0;
};

// The command name in /proc/PID/stat may hold spaces and parentheses, so the
// fields are counted from the last ')'.
std::optional<StatFields> ReadStat(pid_t pid) {
  auto stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After ")": state(3) ppid(4) ... starttime(22).
  std::string rest = stat->substr(close + 1);
  char* cursor = rest.data();
  StatFields fields;
  for (int field = 3; field <= 22; ++field) {
    char* token = strtok_r(field == 3 ? cursor : nullptr, " ", &cursor);
    if (!token) return std::nullopt;
    if (field == 4) {
      auto parent = ParseNumber(token);
      if (!parent) return std::nullopt;
      fields.parent = static_cast<pid_t>(*parent);
    } else if (field == 22) {
      errno = 0;
      char* end = nullptr;
      fields.start_ticks = std::strtoull(token, &end, 10);
      if (errno != 0 || *end != '\0') return std::nullopt;
    }
  }
  return fields;
}

std::optional<uid_t> EffectiveUid(pid_t pid) {
  auto status = ReadProcFile("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  auto field = FieldOf(*status, "Uid:");
  if (!field) return std::nullopt;
  // Real, effective, saved, filesystem.
  unsigned long real = 0, effective = 0;
  if (std::sscanf(field->c_str(), "%lu %lu", &real, &effective) != 2) return std::nullopt;
  return static_cast<uid_t>(effective);
}

// Where the symbolic link `link` points; empty when it cannot be read.
std::string LinkTarget(const std::string& link) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

std::optional<ProcessSnapshot> SnapshotProcess(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = ReadStat(pid);
  auto uid = EffectiveUid(pid);
  auto boot = BootTime();
  long hz = ::sysconf(_SC_CLK_TCK);
  if (!stat || !uid || !boot || hz <= 0) return std::nullopt;
  ProcessSnapshot snapshot;
  snapshot.pid = pid;
  snapshot.uid = *uid;
  snapshot.parent = stat->parent;
  const auto ticks = static_cast<long long>(stat->start_ticks);
  snapshot.start_seconds = *boot + ticks / hz;
  snapshot.start_microseconds = (ticks % hz) * 1000000 / hz;
  snapshot.path = LinkTarget("/proc/" + std::to_string(pid) + "/exe");
  return snapshot;
}

// Called directly: this C library declares pidfd_open for C only.
UniqueFd OpenChildHandle(pid_t pid) {
  if (pid <= 0) return {};
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

UniqueFd OpenProcessHandle(pid_t pid, int64_t start_seconds, int64_t start_microseconds) {
  UniqueFd handle = OpenChildHandle(pid);
  if (!handle) return {};
  // The descriptor pins whatever process holds the id now; it is the expected
  // one only if that process started when the caller saw it start.
  auto now = SnapshotProcess(pid);
  if (!now || now->start_seconds != start_seconds ||
      now->start_microseconds != start_microseconds) {
    return {};
  }
  if (ProcessHandlePid(handle.get()) != pid) return {};
  return handle;
}

pid_t ProcessHandlePid(int handle) {
  auto info = ReadProcFile("/proc/self/fdinfo/" + std::to_string(handle));
  if (!info) return 0;
  auto field = FieldOf(*info, "Pid:");
  if (!field) return 0;
  auto pid = ParseNumber(std::string(field->c_str() + std::strspn(field->c_str(), " \t")));
  // -1 means the process has exited.
  if (!pid || *pid <= 0) return 0;
  return static_cast<pid_t>(*pid);
}

bool SignalProcessHandle(int handle, int signal) {
  return ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
}

std::string OwnExecutablePath() { return LinkTarget("/proc/self/exe"); }

}  // namespace quillpost::platform
