// Which connections the daemon serves at once. Every local account can
// connect, so the slots are shared out: a few per user, and one that only
// root's installer may take, so neither a flood from one account nor
// sessions that live for hours keep root or another user out.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>

namespace quillpost::helper {

// At most this many connections are served at once; more are closed
// unanswered.
inline constexpr int kMaxConnections = 32;
// At most this many of one user other than root.
inline constexpr int kMaxConnectionsPerUser = 4;

class ConnectionSlots {
 public:
  // A taken slot; gives it back when it goes.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class ConnectionSlots;
    Slot(ConnectionSlots* owner, uid_t uid) : owner_(owner), uid_(uid) {}
    ConnectionSlots* owner_;
    uid_t uid_;
  };

  // A slot for a connection of `uid`, never waiting; nothing when every slot
  // that user may take is busy. Root may take any free slot; every other
  // user at most kMaxConnectionsPerUser, and all of them together one fewer
  // than kMaxConnections.
  std::optional<Slot> Take(uid_t uid);

 private:
  void Give(uid_t uid);

  std::mutex lock_;
  int busy_ = 0;                  // guarded by lock_
  std::map<uid_t, int> by_user_;  // guarded by lock_; users with a busy slot
};

}  // namespace quillpost::helper
