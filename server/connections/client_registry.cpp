#include "client_registry.h"

#include <sys/socket.h>

#include <mutex>
#include <set>

namespace quillpost {
namespace {

std::mutex g_mutex;
std::set<int>& connections() {
  static std::set<int>* fds = new std::set<int>;  // lives until exit; threads may still use it
  return *fds;
}

}  // namespace

void register_client_connection(int fd) {
  std::lock_guard guard(g_mutex);
  connections().insert(fd);
}

void unregister_client_connection(int fd) {
  std::lock_guard guard(g_mutex);
  connections().erase(fd);
}

void shut_down_client_connections() {
  std::lock_guard guard(g_mutex);
  for (int fd : connections()) shutdown(fd, SHUT_RDWR);
}

}  // namespace quillpost
