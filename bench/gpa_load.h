// Concurrent Get-Printer-Attributes load: N clients, each on its own
// keep-alive connection and thread, bounded by a request count and a time.
#pragma once

#include <string>

#include "ipp_requests.h"
#include "latency_stats.h"

namespace quillpost::bench {

struct GpaLoadOptions {
  int clients = 1;
  long max_requests_per_client = 1000;
  double max_seconds = 3.0;
};

struct GpaLoadResult {
  bool ok = false;
  std::string error;  // first failure, when not ok
  LatencySummary summary;
};

// Every client connects and sends one request before the clock starts; a
// single failed request makes the whole run fail, so no figure hides errors.
GpaLoadResult RunGpaLoad(const IppTarget& target, const GpaLoadOptions& options);

}  // namespace quillpost::bench
