// The document that follows the IPP message in a request body, as the job
// operations read it: inflated when the request names "gzip" or "deflate",
// with a look-ahead for typing, and complete only when both the HTTP body and
// the compressed stream have ended.
#pragma once

#include <cups/http.h>
#include <sys/types.h>
#include <zlib.h>

#include <cstddef>
#include <memory>
#include <string>

namespace quillpost {

// How reading a document body ended badly.
enum class BodyFailure {
  kNone,
  kCut,      // the client went away, timed out or the body was cut short
  kCorrupt,  // the compressed data is damaged or ends before its end marker
};

class DocumentBody {
 public:
  // Starts a new request on `http`: no compression, nothing read yet.
  void start(http_t* http);

  // Inflates the rest of the body: "gzip" or "deflate" (raw, as IPP names
  // it); "none" changes nothing. False for any other name.
  bool set_compression(const char* name);

  // Reads up to `size` document bytes. Returns their number, 0 at the
  // complete end of the document, or -1 when it failed (see failure()).
  ssize_t read(char* buffer, size_t size);

  // Copies up to `size` leading document bytes without consuming them.
  size_t peek(unsigned char* buffer, size_t size);

  BodyFailure failure() const { return failure_; }

  // The socket the body arrives on, so a time limit or a cancel can shut it
  // down for reading.
  int socket() const { return httpGetFd(http_); }

 private:
  struct InflateEnd {
    void operator()(z_stream* stream) const;
  };

  // Decodes more of the body into `ahead_`; false at the end or on failure.
  bool fill();
  // Reads up to `size` (at most 4 KiB) raw body bytes into `buffer`; 0 at
  // the end of the HTTP body or on failure.
  ssize_t receive(char* buffer, size_t size);
  // Reads raw body bytes into `raw_`; false at the end of the HTTP body or on
  // failure.
  bool read_raw();

  http_t* http_ = nullptr;
  std::unique_ptr<z_stream, InflateEnd> stream_;
  bool gzip_ = false;
  bool stream_ended_ = false;  // the compressed stream reached its end marker
  bool body_ended_ = false;    // the HTTP body was read to its end
  BodyFailure failure_ = BodyFailure::kNone;
  std::string raw_;    // body bytes not yet inflated
  std::string ahead_;  // document bytes decoded but not yet read
};

}  // namespace quillpost
