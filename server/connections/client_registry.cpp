#include "client_registry.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "server_log.h"

namespace quillpost {
namespace {

// Far more than the few connections CUPS and a browser use at once; a
// connection costs a thread, a descriptor and its buffers.
constexpr long kMaxConnections = 256;

struct Entry {
  std::string peer;
  bool busy = false;
  bool evicted = false;     // shut down to make room, not yet unregistered
  uint64_t idle_since = 0;  // order in which connections began to wait
};

struct Registry {
  std::mutex lock;
  std::map<int, Entry> entries;
  uint64_t clock = 0;
  int evicting = 0;  // entries shut down to make room and still registered
  // The current run of connections closed or refused to make room; it ends
  // once connections have found room for a while.
  bool crowded = false;
  std::chrono::steady_clock::time_point last_crowded;
  int evicted_in_run = 0;
  int refused_in_run = 0;
};

Registry& registry() {
  static Registry* instance = new Registry;  // lives until exit; threads may still use it
  return *instance;
}

// Descriptors the process may open, or a large number when unlimited.
long descriptor_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1L << 20;
  return static_cast<long>(limit.rlim_cur);
}

// The waiting connection that has waited longest, of `peer` when given;
// entries.end() when none waits.
std::map<int, Entry>::iterator longest_waiting(Registry& r, const std::string* peer) {
  auto best = r.entries.end();
  for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
    const Entry& e = it->second;
    if (e.busy || e.evicted || (peer && e.peer != *peer)) continue;
    if (best == r.entries.end() || e.idle_since < best->second.idle_since) best = it;
  }
  return best;
}

}  // namespace

ConnectionLimits connection_limits() {
  // Read once, at start-up: the descriptors left are for everything else.
  static const int total =
      static_cast<int>(std::clamp((descriptor_limit() - 16) / 2, 1L, kMaxConnections));
  // Half for one address, so others (another loopback address, IPv6 next to
  // IPv4) always find room.
  return {total, std::max(1, total / 2)};
}

bool admit_client_connection(int fd, const std::string& peer) {
  ConnectionLimits limits = connection_limits();
  Registry& r = registry();
  bool run_started = false, run_ended = false;
  int evicted = 0, refused = 0;
  bool admitted = true;
  {
    std::lock_guard guard(r.lock);
    int total = 0, from_peer = 0;
    for (const auto& [other_fd, e] : r.entries) {
      if (e.evicted) continue;
      ++total;
      if (e.peer == peer) ++from_peer;
    }
    bool peer_full = from_peer >= limits.per_peer;
    bool full = peer_full || total >= limits.total;
    if (full) {
      // Connections shut down to make room still hold their threads for a
      // moment; only so many may be ending at once.
      auto victim = r.evicting < std::max(1, limits.total / 8)
                        ? longest_waiting(r, peer_full ? &peer : nullptr)
                        : r.entries.end();
      if (victim == r.entries.end()) {
        admitted = false;
        ++r.refused_in_run;
      } else {
        victim->second.evicted = true;
        ++r.evicting;
        ++r.evicted_in_run;
        shutdown(victim->first, SHUT_RDWR);
      }
      run_started = !r.crowded;
      r.crowded = true;
      r.last_crowded = std::chrono::steady_clock::now();
    } else if (r.crowded &&
               std::chrono::steady_clock::now() - r.last_crowded >= std::chrono::seconds(1)) {
      run_ended = true;
      evicted = r.evicted_in_run;
      refused = r.refused_in_run;
      r.crowded = false;
      r.evicted_in_run = r.refused_in_run = 0;
    }
    if (admitted) r.entries[fd] = Entry{peer, false, false, ++r.clock};
  }
  if (run_started)
    log_printf(
        "Connection limit reached (%d in all, %d from one address): closing the "
        "connections that wait longest for a request, refusing new ones while none "
        "waits.\n",
        limits.total, limits.per_peer);
  if (run_ended)
    log_printf(
        "Connections are within their limit again (%d closed to make room, %d "
        "refused).\n",
        evicted, refused);
  return admitted;
}

void unregister_client_connection(int fd) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.entries.find(fd);
  if (it == r.entries.end()) return;
  if (it->second.evicted) --r.evicting;
  r.entries.erase(it);
}

void set_client_connection_busy(int fd, bool busy) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.entries.find(fd);
  if (it == r.entries.end()) return;
  it->second.busy = busy;
  if (!busy) it->second.idle_since = ++r.clock;
}

bool client_connection_evicted(int fd) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.entries.find(fd);
  return it != r.entries.end() && it->second.evicted;
}

void shut_down_client_connections() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  for (const auto& [fd, e] : r.entries) shutdown(fd, SHUT_RDWR);
}

}  // namespace quillpost
