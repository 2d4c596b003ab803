/*
 * Turns failed process and user lookups into raised errors, so callers receive only usable
 * results.
 */
#include "process_lookup.h"

#include <pwd.h>

#include <vector>

#include "helper_error.h"
#include "helper_messages.h"

namespace quillpost::helper {
namespace {

constexpr size_t kPasswordBufferBytes = 16384;

}  // namespace

platform::ProcessSnapshot Process(pid_t pid) {
  auto snapshot = platform::SnapshotProcess(pid);
  if (!snapshot || snapshot->path.empty()) Fail(messages::kProcessGone);
  return *snapshot;
}

std::string Username(uid_t uid) {
  std::vector<char> buffer(kPasswordBufferBytes);
  passwd entry{};
  passwd* found = nullptr;
  // A uid without an entry can return 0 and leave `found` null, so the return code alone is not
  // enough.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr) {
    Fail(messages::kUnknownUser);
  }
  return found->pw_name;
}

}  // namespace quillpost::helper
