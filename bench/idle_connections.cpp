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

// Median latency of `samples` full Get-Printer-Attributes on `http`, or a
// negative value after a failure (`error` then says why).
double MedianGpaMs(http_t* http, const IppTarget& target, int samples, std::string* error) {
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    auto start = Clock::now();
    IppOutcome outcome = GetPrinterAttributes(http, target);
    if (!outcome.ok()) {
      *error = outcome.Failure("Get-Printer-Attributes");
      return -1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return Percentile(ms, 0.5);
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
  std::string error;
  GetPrinterAttributes(probe.get(), target);  // warm the connection
  result.idle_median_ms = MedianGpaMs(probe.get(), target, options.samples, &error);
  if (result.idle_median_ms < 0) {
    result.error = error;
    return result;
  }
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

  result.loaded_median_ms = MedianGpaMs(probe.get(), target, options.samples, &error);
  if (result.loaded_median_ms < 0) {
    result.error = error;
    return result;
  }
  for (auto& http : idle) result.held += StillOpen(http.get()) ? 1 : 0;
  result.ok = true;
  return result;
}

}  // namespace quillpost::bench
