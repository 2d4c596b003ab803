// Many idle keep-alive connections held open against a server, and the
// latency of a Get-Printer-Attributes answered while they wait.
#pragma once

#include <sys/types.h>

#include <string>

#include "ipp_requests.h"

namespace quillpost::bench {

struct IdleConnectionsOptions {
  int connections = 1000;
  int samples = 20;  // Get-Printer-Attributes timed before and under the load
};

struct IdleConnectionsResult {
  bool ok = false;
  std::string error;
  int opened = 0;
  int held = 0;               // still open after the timed requests
  double idle_median_ms = 0;  // before the connections opened and after they closed
  double loaded_median_ms = 0;
  long idle_rss_kib = 0;
  long loaded_rss_kib = 0;  // with every connection open
};

// Times requests on one connection, then opens the idle connections (each
// answers one small request so it is a live keep-alive connection), times the
// same requests again, checks which connections the server still holds, and
// times the requests once more after closing them.
// `server_pid` is read for its resident size.
IdleConnectionsResult RunIdleConnections(const IppTarget& target, pid_t server_pid,
                                         const IdleConnectionsOptions& options);

}  // namespace quillpost::bench
