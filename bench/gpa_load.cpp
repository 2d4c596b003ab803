/*
 * Each client thread sends one request after another on its own connection, and the latencies of
 * all threads are merged into one summary. Two latches split the run: `ready` opens when each
 * client has finished its warm-up, then the main thread sets the deadline and releases them
 * through `go`. The first failure is kept and stops the other clients before their next request.
 */
#include "gpa_load.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace quillpost::bench {

GpaLoadResult RunGpaLoad(const IppTarget& target, const GpaLoadOptions& options) {
  using Clock = std::chrono::steady_clock;
  const int clients = options.clients;
  std::vector<std::vector<double>> latencies(clients);
  std::mutex error_mutex;
  std::string first_error;
  std::atomic<bool> failed{false};
  std::latch ready(clients + 1);
  std::latch go(1);
  // Written before `go` is counted down and read only after waiting on it, so the threads need no
  // lock for it.
  Clock::time_point deadline;

  auto fail = [&](const std::string& text) {
    std::lock_guard lock(error_mutex);
    if (first_error.empty()) first_error = text;
    failed = true;
  };

  std::vector<std::thread> threads;
  threads.reserve(clients);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      HttpPtr http = ConnectTo(target);
      bool warm = false;
      if (!http) {
        fail("cannot connect to " + target.host + ":" + std::to_string(target.port));
      } else {
        IppOutcome first = GetPrinterAttributes(http.get(), target);
        warm = first.ok();
        if (!warm) fail(first.Failure("Get-Printer-Attributes"));
      }
      // Reached after a failed warm-up too; otherwise the main thread would wait on `ready` for
      // ever.
      ready.count_down();
      go.wait();
      if (!warm) return;
      auto& mine = latencies[c];
      mine.reserve(static_cast<size_t>(options.max_requests_per_client));
      for (long i = 0; i < options.max_requests_per_client && !failed; ++i) {
        auto start = Clock::now();
        // The deadline stops new requests only: one begun just before it still finishes and
        // counts, and `seconds` runs until the last thread is joined.
        if (start >= deadline) break;
        IppOutcome outcome = GetPrinterAttributes(http.get(), target);
        auto end = Clock::now();
        if (!outcome.ok()) {
          fail(outcome.Failure("Get-Printer-Attributes"));
          return;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      }
    });
  }
  ready.arrive_and_wait();
  auto start = Clock::now();
  deadline = start + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(options.max_seconds));
  go.count_down();
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  GpaLoadResult result;
  if (failed) {
    result.error = first_error;
    return result;
  }
  std::vector<double> all;
  for (auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
  result.ok = !all.empty();
  if (!result.ok) result.error = "no request completed";
  result.summary = Summarise(std::move(all), seconds);
  return result;
}

}  // namespace quillpost::bench
