#include "latency_stats.h"

#include <algorithm>
#include <cmath>

namespace quillpost::bench {

double Percentile(std::vector<double>& samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Nearest rank: the smallest sample with at least q of all samples at or below it.
  auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size())));
  if (rank < 1) rank = 1;
  if (rank > samples.size()) rank = samples.size();
  return samples[rank - 1];
}

LatencySummary Summarise(std::vector<double> latencies_ms, double seconds) {
  LatencySummary s;
  s.requests = static_cast<long>(latencies_ms.size());
  s.seconds = seconds;
  s.per_second = seconds > 0 ? static_cast<double>(s.requests) / seconds : 0;
  s.median_ms = Percentile(latencies_ms, 0.5);
  s.p99_ms = Percentile(latencies_ms, 0.99);
  return s;
}

}  // namespace quillpost::bench
