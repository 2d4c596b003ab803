#include "request_body.h"

#include <cups/http.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>

#include "client.h"
#include "test_knobs.h"

namespace quillpost {
namespace {

constexpr size_t kPieceSize = 4096;
// The most of an unwanted request body read to keep the connection: a
// refused document of ordinary size still gets its answer on a connection
// that goes on, an absurd one does not hold the thread.
constexpr off_t kMaxDiscardedBody = 64 * 1024 * 1024;

}  // namespace

bool discard_request_body(Client& client) {
  http_t* http = client.conn.get();
  if (!http || httpGetState(http) != HTTP_STATE_POST_RECV) return true;
  // A client that stopped sending, a body announced larger than is worth
  // reading to no purpose, or one already given up (a document over its
  // size or time limit), is not waited for: the answer goes out and the
  // connection closes.
  if (client.read_timed_out || client.close_after_response ||
      httpGetRemaining(http) > kMaxDiscardedBody) {
    client.close_after_response = true;
    return false;
  }
  char buffer[kPieceSize];
  size_t dropped = 0;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(RequestHeadTimeoutMs);
  while (httpGetState(http) == HTTP_STATE_POST_RECV &&
         dropped <= static_cast<size_t>(kMaxDiscardedBody) &&
         std::chrono::steady_clock::now() < give_up) {
    ssize_t n = httpRead2(http, buffer, sizeof(buffer));
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
  if (httpGetState(http) == HTTP_STATE_POST_RECV || httpError(http)) {
    client.close_after_response = true;
    return false;
  }
  return true;
}

}  // namespace quillpost
