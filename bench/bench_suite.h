// The whole benchmark run: every measurement of the print server beside its
// peer (cupsd) or the machine's own limit, taken in one run, as table rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "daemon_attack.h"
#include "job_cycle.h"
#include "report_table.h"

namespace quillpost::bench {

struct BenchSettings {
  std::string server_binary;  // empty or missing: the server is not built
  std::string sink_binary;
  std::string canned_binary;
  // The helper daemon's test variant, the hostile peer and that daemon's
  // socket (empty when the helper is not built).
  std::string helper_daemon_binary;
  std::string hostile_peer_binary;
  std::string helper_socket;
  std::string cups_queue = "quillpost-bench";
  bool require_peer = false;        // a missing cupsd is a failure, not a note
  bool helper_daemon_only = false;  // only the helper daemon's rows

  std::vector<int> client_counts{1, 8, 64};
  long requests_per_client = 1000000;
  double seconds_per_load = 3.0;
  size_t stream_bytes = size_t{256} << 20;
  int stream_repeats = 3;
  size_t memory_bytes = size_t{1} << 30;
  int idle_connections = 1000;
  int latency_samples = 30;
  JobCycleOptions jobs;
  int startup_repeats = 5;
  int road_repeats = 5;
  size_t road_large_bytes = size_t{50} << 20;
  int daemon_peers = 32;
  size_t daemon_tail_bytes = size_t{64} << 20;
  int daemon_seconds = 15;
};

// The full run, bounded to well under a minute of measuring.
BenchSettings FullScale();
// Tiny sizes that exercise every path in a second or two.
BenchSettings SmokeScale();

struct SuiteResult {
  std::vector<Row> rows;
  // Faults of the harness itself (not of the server under test); a run with
  // any of them must not be taken as a result.
  std::vector<std::string> harness_errors;
};

SuiteResult RunSuite(const BenchSettings& settings);

}  // namespace quillpost::bench
