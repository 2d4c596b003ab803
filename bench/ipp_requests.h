// The IPP requests the benchmarks send, through libcups' client API, and a
// plain outcome for each: whether an IPP answer came back and its status.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "cups_ptr.h"

namespace quillpost::bench {

// Where a printer answers: loopback host and port, the HTTP resource that
// carries IPP, and the printer-uri put into every request.
struct IppTarget {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string resource;
  std::string printer_uri;
};

IppTarget MakeTarget(int port, const std::string& resource);

struct IppOutcome {
  bool answered = false;  // an IPP response was read
  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  std::string text;  // e.g. "0x0501 server-error-operation-not-supported"
  int job_id = 0;
  int job_state = 0;
  bool ok() const { return answered && status <= IPP_STATUS_OK_EVENTS_COMPLETE; }
  bool unsupported() const {
    return answered && status == IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED;
  }
  // Why operation `op` did not succeed, e.g. "Print-Job not supported by this
  // server build (0x0501 server-error-operation-not-supported)".
  std::string Failure(const std::string& op) const;
};

// Seconds a request may wait for the peer before it fails.
inline constexpr double kAnswerTimeoutSeconds = 10.0;

// A blocking IPv4 connection to the target, or null. Waits on it end after
// kAnswerTimeoutSeconds.
HttpPtr ConnectTo(const IppTarget& target);

// Get-Printer-Attributes asking for `requested` ("all" by default).
IppOutcome GetPrinterAttributes(http_t* http, const IppTarget& target,
                                const char* requested = "all");

// Print-Job whose document is `bytes` of PWG-raster-looking data, streamed in
// the same pieces as StreamBody writes them.
IppOutcome PrintJobStream(http_t* http, const IppTarget& target, size_t bytes);

IppOutcome CreateJob(http_t* http, const IppTarget& target);
// Send-Document with last-document true and a document of `bytes`.
IppOutcome SendDocument(http_t* http, const IppTarget& target, int job_id, size_t bytes);
// Get-Job-Attributes for job-state; the state lands in `job_state`.
IppOutcome GetJobState(http_t* http, const IppTarget& target, int job_id);
// Polls the job until it is canceled, aborted or completed, or `deadline`
// passes (then the outcome is ok but its job_state is not final).
IppOutcome WaitForJobEnd(http_t* http, const IppTarget& target, int job_id,
                         std::chrono::steady_clock::time_point deadline);

// Writes `bytes` of document data with `write` in pieces of kBodyPiece.
// Returns false as soon as a write fails.
inline constexpr size_t kBodyPiece = 64 * 1024;
template <typename WriteFn>
bool StreamBody(size_t bytes, WriteFn&& write);
const char* BodyPiece();  // kBodyPiece bytes, starting with the PWG raster magic

template <typename WriteFn>
bool StreamBody(size_t bytes, WriteFn&& write) {
  const char* piece = BodyPiece();
  size_t left = bytes;
  while (left > 0) {
    size_t n = left < kBodyPiece ? left : kBodyPiece;
    if (!write(piece, n)) return false;
    left -= n;
  }
  return true;
}

}  // namespace quillpost::bench
