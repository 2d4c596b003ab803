#include "idle_connections.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "latency_stats.h"
#include "process_memory.h"

namespace quillpost::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Adds the latencies of `samples` full Get-Printer-Attributes on `http` to
// `ms`; false after a failure (`error` then says why).
bool TimeRequests(http_t* http, const IppTarget& target, int samples, std::vector<double>& ms,
                  std::string* error) {
  for (int i = 0; i < samples; ++i) {
    auto start = Clock::now();
    IppOutcome outcome = GetPrinterAttributes(http, target);
    if (!outcome.ok()) {
      *error = outcome.Failure("Get-Printer-Attributes");
      return false;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return true;
}

// True while the peer has not closed the connection.
bool StillOpen(http_t* http) {
  int fd = httpGetFd(http);
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 0) return true;  // nothing to read: open and idle
  if (p.revents & (POLLERR | POLLNVAL)) return false;
  char byte;
  return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

IdleConnectionsResult RunIdleConnections(const IppTarget& target, pid_t server_pid,
                                         const IdleConnectionsOptions& options) {
  IdleConnectionsResult result;
  HttpPtr probe = ConnectTo(target);
  if (!probe) {
    result.error = "cannot connect";
    return result;
  }
  // The idle answer is timed both before the connections open and after
  // they close, so a passing burst of load on a shared machine weighs on
  // both sides of the comparison rather than on one.
  std::vector<double> idle_ms, loaded_ms;
  GetPrinterAttributes(probe.get(), target);  // warm the connection
  if (!TimeRequests(probe.get(), target, options.samples, idle_ms, &result.error)) return result;
  result.idle_rss_kib = ReadVmKib(server_pid, "VmRSS").value_or(0);

  std::vector<HttpPtr> idle;
  idle.reserve(static_cast<size_t>(options.connections));
  for (int i = 0; i < options.connections; ++i) {
    HttpPtr http = ConnectTo(target);
    if (!http) {
      result.error = "connection " + std::to_string(i + 1) + " could not be opened";
      break;
    }
    IppOutcome outcome = GetPrinterAttributes(http.get(), target, "printer-state");
    if (!outcome.ok()) {
      result.error =
          "connection " + std::to_string(i + 1) + ": " + outcome.Failure("Get-Printer-Attributes");
      break;
    }
    idle.push_back(std::move(http));
  }
  result.opened = static_cast<int>(idle.size());
  result.loaded_rss_kib = ReadVmKib(server_pid, "VmRSS").value_or(0);
  if (!result.error.empty()) return result;

  if (!TimeRequests(probe.get(), target, options.samples, loaded_ms, &result.error)) {
    return result;
  }
  for (auto& http : idle) result.held += StillOpen(http.get()) ? 1 : 0;
  idle.clear();
  if (!TimeRequests(probe.get(), target, options.samples, idle_ms, &result.error)) return result;

  result.idle_median_ms = Percentile(idle_ms, 0.5);
  result.loaded_median_ms = Percentile(loaded_ms, 0.5);
  result.ok = true;
  return result;
}

}  // namespace quillpost::bench
