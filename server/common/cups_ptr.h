// Owning handles for libcups objects, so every path releases them.
#pragma once

#include <cups/array.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <memory>

namespace quillpost {

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
struct HttpDeleter {
  void operator()(http_t* http) const { httpClose(http); }
};
struct CupsArrayDeleter {
  void operator()(cups_array_t* array) const { cupsArrayDelete(array); }
};

using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;
using HttpPtr = std::unique_ptr<http_t, HttpDeleter>;
using CupsArrayPtr = std::unique_ptr<cups_array_t, CupsArrayDeleter>;

}  // namespace quillpost
