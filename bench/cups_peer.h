// The peer the print server is measured against: a raw queue (no PPD, no
// filters) of the real cupsd, made for one run and deleted again.
#pragma once

#include <memory>
#include <string>

#include "ipp_requests.h"

namespace quillpost::bench {

class CupsPeerQueue {
 public:
  // Starts cupsd when none answers, adds the raw queue `name` pointing at a
  // socket nobody listens on, and waits until cupsd answers for it on its
  // loopback port 631. Null, with `why`, when any of that fails.
  static std::unique_ptr<CupsPeerQueue> Create(const std::string& name, std::string* why);
  ~CupsPeerQueue();  // deletes the queue
  CupsPeerQueue(const CupsPeerQueue&) = delete;
  CupsPeerQueue& operator=(const CupsPeerQueue&) = delete;

  const IppTarget& target() const { return target_; }

 private:
  explicit CupsPeerQueue(std::string name);
  std::string name_;
  IppTarget target_;
};

// Deletes the queue of a CupsPeerQueue still alive. Safe to call from a
// signal handler, so an interrupted run leaves no queue behind.
void DeletePeerQueueNow();

}  // namespace quillpost::bench
