// Summaries of request timings: throughput and percentiles of latency.
#pragma once

#include <vector>

namespace quillpost::bench {

// The q-quantile (0..1) of `samples` by the nearest-rank method; 0 when empty.
// Sorts `samples` in place.
double Percentile(std::vector<double>& samples, double q);

struct LatencySummary {
  long requests = 0;
  double seconds = 0;     // wall time of the whole run
  double per_second = 0;  // requests / seconds
  double median_ms = 0;
  double p99_ms = 0;
};

// Summarises latencies (milliseconds) measured over `seconds` of wall time.
LatencySummary Summarise(std::vector<double> latencies_ms, double seconds);

}  // namespace quillpost::bench
