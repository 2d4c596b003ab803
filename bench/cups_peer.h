// The peer the print server is measured against: a raw queue (no PPD, no
// filters) of a real cupsd started for the run, with its own configuration,
// socket and loopback port, so the host's queues are never touched.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "ipp_requests.h"
#include "private_cupsd.h"

namespace quillpost::bench {

class CupsPeerQueue {
 public:
  // Starts the run's cupsd (root only), adds the raw queue `name` pointing
  // at a socket nobody listens on, and waits until cupsd answers for it on
  // its loopback port. Null, with `why`, when any of that fails.
  static std::unique_ptr<CupsPeerQueue> Create(const std::string& name, std::string* why);
  ~CupsPeerQueue();  // stops the cupsd, queue and all
  CupsPeerQueue(const CupsPeerQueue&) = delete;
  CupsPeerQueue& operator=(const CupsPeerQueue&) = delete;

  const IppTarget& target() const { return target_; }

 private:
  CupsPeerQueue() = default;
  test::PrivateCupsd cupsd_;
  IppTarget target_;
};

// Stops the cupsd of a CupsPeerQueue still alive. Safe to call from a signal
// handler, so an interrupted run leaves no cupsd behind.
void StopPeerNow();

// Names another cupsd of the run (0: none) for StopPeerNow to stop too.
void StopCupsdOnInterrupt(pid_t pid);

}  // namespace quillpost::bench
