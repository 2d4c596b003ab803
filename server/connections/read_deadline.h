// A time limit on reading the start of a request (request line, header and
// IPP message). libcups reads a line until it is complete, so a client that
// sends a byte now and then would hold its connection's thread for ever;
// when the limit passes, the socket is shut down for reading, which wakes
// the blocked read and makes it fail. One watcher thread, started with the
// first limit, serves every connection.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace quillpost {

class ReadDeadline {
 public:
  ReadDeadline() = default;
  ~ReadDeadline() { disarm(); }
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

  // Starts the limit for socket `fd`: `timeout_ms` from now. Replaces an
  // armed one.
  void arm(int fd, int timeout_ms);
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
