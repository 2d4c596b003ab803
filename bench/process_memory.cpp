/*
 * Scans a process's /proc status file for one named field and returns its number.
 */
#include "process_memory.h"

#include <cstdlib>
#include <fstream>

namespace quillpost::bench {

std::optional<long> ReadVmKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The colon keeps a field from matching a longer name that starts the same.
  const std::string prefix = field + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
  }
  return std::nullopt;
}

}  // namespace quillpost::bench
