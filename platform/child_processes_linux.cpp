// Adoption through the child subreaper attribute; children found by their
// parent in every /proc/PID/stat, which needs nothing of the kernel's
// optional per-thread children lists.
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "child_processes.h"
#include "read_all.h"
#include "unique_fd.h"

namespace quillpost::platform {
namespace {

struct CloseDirectory {
  void operator()(DIR* directory) const { closedir(directory); }
};

// The parent and process group in /proc/PID/stat. The command name before
// them may hold spaces and parentheses, so they are counted from the last
// ')': state, parent, group.
struct StatIds {
  pid_t parent = 0;
  pid_t group = 0;
};

std::optional<StatIds> ReadStatIds(const std::string& pid) {
  UniqueFd fd(::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto stat = ReadAll(fd.get(), 4096);
  if (!stat) return std::nullopt;
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  int parent = 0, group = 0;
  if (std::sscanf(stat->c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3)
    return std::nullopt;
  return StatIds{static_cast<pid_t>(parent), static_cast<pid_t>(group)};
}

// A /proc entry that names a process: digits only.
std::optional<pid_t> ProcessIdOf(const char* name) {
  if (*name < '1' || *name > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(name, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

}  // namespace

int AdoptOrphanedDescendants(bool adopt) {
  if (prctl(PR_SET_CHILD_SUBREAPER, adopt ? 1UL : 0UL, 0UL, 0UL, 0UL) != 0) return errno;
  return 0;
}

std::vector<ChildProcess> ListChildProcesses() {
  std::vector<ChildProcess> children;
  std::unique_ptr<DIR, CloseDirectory> proc(opendir("/proc"));
  if (!proc) return children;
  const pid_t self = getpid();
  while (dirent* entry = readdir(proc.get())) {
    auto pid = ProcessIdOf(entry->d_name);
    if (!pid) continue;
    auto ids = ReadStatIds(entry->d_name);
    if (ids && ids->parent == self) children.push_back({*pid, ids->group});
  }
  return children;
}

}  // namespace quillpost::platform
