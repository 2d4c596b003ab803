/*
 * Counts busy connections in total and per user under one lock; a movable Slot holds each count
 * and its destructor returns it.
 */
#include "connection_slots.h"

#include <utility>

namespace quillpost::helper {

// The source loses its owner, so a moved slot is given back once. Otherwise the temporary in Take
// would call Give while the lock is still held.
ConnectionSlots::Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), uid_(other.uid_) {}

// The ConnectionSlots object must outlive its slots.
ConnectionSlots::Slot::~Slot() {
  if (owner_) owner_->Give(uid_);
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::Take(uid_t uid) {
  std::lock_guard guard(lock_);
  auto busy_of = [this](uid_t user) {
    auto found = by_user_.find(user);
    return found == by_user_.end() ? 0 : found->second;
  };
  if (busy_ >= kMaxConnections) return std::nullopt;
  // The last slot is kept for root's installer requests.
  if (uid != 0 &&
      (busy_ - busy_of(0) >= kMaxConnections - 1 || busy_of(uid) >= kMaxConnectionsPerUser)) {
    return std::nullopt;
  }
  ++busy_;
  ++by_user_[uid];
  return Slot(this, uid);
}

void ConnectionSlots::Give(uid_t uid) {
  std::lock_guard guard(lock_);
  --busy_;
  if (--by_user_[uid] == 0) by_user_.erase(uid);
}

}  // namespace quillpost::helper
