// Timed uploads of one large document: as a Print-Job to the print server,
// and as a plain HTTP POST of the same bytes, through the same libcups
// client, to the loopback sink that only writes them to a file.
#pragma once

#include <cstddef>
#include <string>

#include "ipp_requests.h"

namespace quillpost::bench {

struct UploadResult {
  bool ok = false;
  std::string error;
  double seconds = 0;
  double megabytes_per_second = 0;  // 10^6 bytes per second
  int job_id = 0;
};

// Print-Job of `bytes` on a fresh connection, timed from the first byte of
// the request to the IPP answer.
UploadResult TimePrintJob(const IppTarget& server, size_t bytes);

// POST of `bytes` to the sink at 127.0.0.1:`port`, timed the same way.
UploadResult TimeSinkPost(int port, size_t bytes);

}  // namespace quillpost::bench
