/*
 * Times one large upload to the print server or to the sink and derives its throughput. Both
 * functions connect before starting the clock, so connection setup is not counted, and call Finish
 * once the answer is in. The two figures are comparable because both bodies come from StreamBody.
 */
#include "upload_timing.h"

#include <chrono>

namespace quillpost::bench {
namespace {

using Clock = std::chrono::steady_clock;

// `ok` must be set before this call, as a failed upload gets its time but no rate. For example,
// 256 MiB in 0.5 s is about 536.9 MB/s.
void Finish(UploadResult& result, Clock::time_point start, size_t bytes) {
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.ok && result.seconds > 0) {
    result.megabytes_per_second = static_cast<double>(bytes) / 1e6 / result.seconds;
  }
}

}  // namespace

UploadResult TimePrintJob(const IppTarget& server, size_t bytes) {
  UploadResult result;
  HttpPtr http = ConnectTo(server);
  if (!http) {
    result.error = "cannot connect to the server";
    return result;
  }
  auto start = Clock::now();
  IppOutcome outcome = PrintJobStream(http.get(), server, bytes);
  result.ok = outcome.ok();
  result.job_id = outcome.job_id;
  if (!result.ok) result.error = outcome.Failure("Print-Job");
  Finish(result, start, bytes);
  return result;
}

UploadResult TimeSinkPost(int port, size_t bytes) {
  UploadResult result;
  IppTarget sink = MakeTarget(port, "/sink");
  HttpPtr http = ConnectTo(sink);
  if (!http) {
    result.error = "cannot connect to the sink";
    return result;
  }
  auto start = Clock::now();
  httpClearFields(http.get());
  httpSetField(http.get(), HTTP_FIELD_CONTENT_TYPE, "application/octet-stream");
  // The sink drops a request that has no Content-Length.
  httpSetLength(http.get(), bytes);
  if (httpPost(http.get(), sink.resource.c_str()) != 0) {
    result.error = "sink POST failed";
    return result;
  }
  bool sent = StreamBody(bytes, [&](const char* data, size_t n) {
    return httpWrite2(http.get(), data, n) == static_cast<ssize_t>(n);
  });
  http_status_t status = HTTP_STATUS_ERROR;
  if (sent) {
    // Pushes out what libcups still buffers; the sink answers only after the whole body has
    // arrived.
    httpFlushWrite(http.get());
    while ((status = httpUpdate(http.get())) == HTTP_STATUS_CONTINUE) {
    }
  }
  result.ok = sent && status == HTTP_STATUS_OK;
  if (!result.ok) result.error = "sink answered " + std::to_string(static_cast<int>(status));
  Finish(result, start, bytes);
  // Drains the rest of the answer after the clock has stopped.
  httpFlush(http.get());
  return result;
}

}  // namespace quillpost::bench
