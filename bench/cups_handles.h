// Owning handles for the libcups objects the benchmarks hold, so every
// connection and message is released on every path.
#pragma once

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <memory>

namespace quillpost::bench {

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

using HttpPtr = std::unique_ptr<http_t, HttpCloser>;
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

}  // namespace quillpost::bench
