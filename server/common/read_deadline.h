// A time limit on reading the start of a request (request line, header and
// IPP message). libcups reads a line until it is complete, so a client that
// sends a byte now and then would hold its connection's thread for ever;
// when the limit passes, the socket is shut down for reading, which wakes
// the blocked read and makes it fail. One watcher thread serves every
// connection; the run loop starts it before it accepts the first one, so a
// connection never has to make a thread for it when threads may be scarce.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace quillpost {

// Starts the watcher thread unless it runs; false (errno set) when no
// thread can be made.
bool start_read_deadline_watcher();
// Ends the watcher thread, once no connection can arm a limit any more, so
// the process ends with no thread of its own but the main one.
void stop_read_deadline_watcher();

class ReadDeadline {
 public:
  ReadDeadline() = default;
  ~ReadDeadline() { disarm(); }
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

  // Starts the limit for socket `fd`: `timeout_ms` from now. Replaces an
  // armed one. False when there is no watcher and none can be started: the
  // request cannot be timed and must not be read.
  bool arm(int fd, int timeout_ms);
  // Ends the limit; once this returns the watcher no longer touches the
  // socket, so it may be closed.
  void disarm();
  // True when the limit passed while armed (since the last arm).
  bool expired() const;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

}  // namespace quillpost
