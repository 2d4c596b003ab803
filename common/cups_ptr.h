// Owning handles for libcups objects, so every path releases them: the one
// set the server, the helper, the benchmarks and the tests hold them with.
#pragma once

#include <cups/array.h>
#include <cups/cups.h>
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
struct HttpAddrListDeleter {
  void operator()(http_addrlist_t* list) const { httpAddrFreeList(list); }
};

using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;
using HttpPtr = std::unique_ptr<http_t, HttpDeleter>;
using CupsArrayPtr = std::unique_ptr<cups_array_t, CupsArrayDeleter>;
using HttpAddrListPtr = std::unique_ptr<http_addrlist_t, HttpAddrListDeleter>;

// A libcups option list that frees itself.
class OptionList {
 public:
  OptionList() = default;
  OptionList(const OptionList&) = delete;
  OptionList& operator=(const OptionList&) = delete;
  ~OptionList() { cupsFreeOptions(count_, options_); }

  int count() const { return count_; }
  // The value of `name`, or null.
  const char* get(const char* name) const { return cupsGetOption(name, count_, options_); }
  // Adds or replaces `name`.
  void add(const char* name, const char* value) {
    count_ = cupsAddOption(name, value, count_, &options_);
  }
  // Adds the "name=value" pairs of `text` as cupsParseOptions reads them.
  void parse(const char* text) { count_ = cupsParseOptions(text, count_, &options_); }

  const cups_option_t* begin() const { return options_; }
  const cups_option_t* end() const { return options_ + count_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// The printing system's queues as cupsGetDests2 lists them, freed with
// their owner.
struct DestinationList {
  cups_dest_t* dests = nullptr;
  int count = 0;
  DestinationList() = default;
  DestinationList(const DestinationList&) = delete;
  DestinationList& operator=(const DestinationList&) = delete;
  ~DestinationList() { cupsFreeDests(count, dests); }
};

}  // namespace quillpost
