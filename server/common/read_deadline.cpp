#include "read_deadline.h"

#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillpost {

struct ReadDeadline::Entry {
  int fd;
  std::chrono::steady_clock::time_point due;
  std::atomic<bool> expired{false};
};

namespace {

using Clock = std::chrono::steady_clock;

// Armed limits. The watcher shuts a socket down only under `lock`, and
// disarm takes it too, so a socket is never touched after its connection
// has let go of it.
struct Watcher {
  std::mutex lock;
  std::condition_variable changed;
  std::list<std::shared_ptr<ReadDeadline::Entry>> entries;
  // When the watcher next looks by itself (max: only when woken). Every
  // limit is as long as the others, so a new one rarely comes before it and
  // arming a limit rarely has to wake the watcher.
  Clock::time_point wake = Clock::time_point::max();
  bool running = false;  // the thread runs (or has been started)
  bool stopping = false;
  std::thread thread;

  void run() {
    std::unique_lock guard(lock);
    while (!stopping) {
      Clock::time_point now = Clock::now();
      wake = Clock::time_point::max();
      for (auto it = entries.begin(); it != entries.end();) {
        if ((*it)->due <= now) {
          (*it)->expired = true;
          shutdown((*it)->fd, SHUT_RD);
          it = entries.erase(it);
        } else {
          if ((*it)->due < wake) wake = (*it)->due;
          ++it;
        }
      }
      if (wake == Clock::time_point::max())
        changed.wait(guard);
      else
        changed.wait_until(guard, wake);
    }
  }
};

// Never freed: connection threads still running when the process ends may
// use it.
Watcher& watcher() {
  static Watcher* instance = new Watcher;
  return *instance;
}

}  // namespace

bool start_read_deadline_watcher() {
  Watcher& watch = watcher();
  std::lock_guard guard(watch.lock);
  if (watch.running) return true;
  watch.stopping = false;
  try {
    watch.thread = std::thread([&watch] { watch.run(); });
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return false;
  }
  watch.running = true;
  return true;
}

void stop_read_deadline_watcher() {
  Watcher& watch = watcher();
  std::thread thread;
  {
    std::lock_guard guard(watch.lock);
    if (!watch.running) return;
    watch.stopping = true;
    watch.running = false;
    thread = std::move(watch.thread);
  }
  watch.changed.notify_one();
  thread.join();
}

bool ReadDeadline::arm(int fd, int timeout_ms) {
  disarm();
  // The run loop starts the watcher; this covers servers run without it.
  if (!start_read_deadline_watcher()) return false;
  auto entry = std::make_shared<Entry>();
  entry->fd = fd;
  entry->due = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Watcher& watch = watcher();
  bool sooner;
  {
    std::lock_guard guard(watch.lock);
    watch.entries.push_back(entry);
    sooner = entry->due < watch.wake;
  }
  if (sooner) watch.changed.notify_one();
  entry_ = std::move(entry);
  return true;
}

void ReadDeadline::disarm() {
  if (!entry_) return;
  Watcher& watch = watcher();
  std::lock_guard guard(watch.lock);
  watch.entries.remove(entry_);
  // Keep the entry so expired() still answers until the next arm.
}

bool ReadDeadline::expired() const { return entry_ && entry_->expired; }

}  // namespace quillpost
