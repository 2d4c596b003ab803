#include "document_body.h"

#include <algorithm>
#include <cstring>

namespace quillpost {
namespace {

constexpr size_t kRawPiece = 4096;
constexpr size_t kInflatePiece = 16384;

}  // namespace

void DocumentBody::InflateEnd::operator()(z_stream* stream) const {
  inflateEnd(stream);
  delete stream;
}

void DocumentBody::start(http_t* http) {
  http_ = http;
  stream_.reset();
  gzip_ = false;
  stream_ended_ = false;
  body_ended_ = false;
  failure_ = BodyFailure::kNone;
  raw_.clear();
  ahead_.clear();
}

bool DocumentBody::set_compression(const char* name) {
  if (!strcmp(name, "none")) return true;
  bool gzip = !strcmp(name, "gzip");
  if (!gzip && strcmp(name, "deflate")) return false;
  auto stream = std::make_unique<z_stream>();
  // 15 + 16: a gzip wrapper; -15: raw deflate data, which is what IPP's
  // "deflate" sends.
  if (inflateInit2(stream.get(), gzip ? 15 + 16 : -15) != Z_OK) return false;
  stream_.reset(stream.release());
  gzip_ = gzip;
  return true;
}

ssize_t DocumentBody::receive(char* buffer, size_t size) {
  if (body_ended_ || failure_ != BodyFailure::kNone || !http_) return 0;
  if (httpGetState(http_) == HTTP_STATE_POST_RECV) {
    // With its buffer empty libcups would read each piece from the socket
    // by itself (a wait and a receive per 4 KiB); a peek first fills the
    // buffer with as much as has arrived, up to 32 KiB, and the pieces
    // come from there.
    if (!httpGetReady(http_)) {
      char first;
      httpPeek(http_, &first, 1);
    }
    ssize_t n = httpRead2(http_, buffer, std::min(size, kRawPiece));
    if (n > 0) return n;
  }
  // libcups ends a chunked body at the first read that returns nothing, also
  // when the peer went away or a read timed out before the last chunk; only
  // a body that reached its end without a connection error is whole.
  if (httpGetState(http_) == HTTP_STATE_POST_SEND && httpError(http_) == 0)
    body_ended_ = true;
  else
    failure_ = BodyFailure::kCut;
  return 0;
}

bool DocumentBody::read_raw() {
  char buffer[kRawPiece];
  ssize_t n = receive(buffer, sizeof(buffer));
  if (n <= 0) return false;
  raw_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool DocumentBody::fill() {
  if (failure_ != BodyFailure::kNone) return false;
  if (!stream_) {
    if (!read_raw()) return false;
    ahead_ += raw_;
    raw_.clear();
    return true;
  }
  for (;;) {
    if (raw_.empty() && !read_raw()) {
      // The HTTP body ended: whole only if the compressed stream did too.
      if (failure_ == BodyFailure::kNone && !stream_ended_) failure_ = BodyFailure::kCorrupt;
      return false;
    }
    if (stream_ended_) {
      // More data after the end marker: gzip allows further members, raw
      // deflate data has nothing after its last block.
      if (!gzip_ || inflateReset(stream_.get()) != Z_OK) {
        failure_ = BodyFailure::kCorrupt;
        return false;
      }
      stream_ended_ = false;
    }
    char out[kInflatePiece];
    z_stream& z = *stream_;
    z.next_in = reinterpret_cast<Bytef*>(raw_.data());
    z.avail_in = static_cast<uInt>(raw_.size());
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof(out);
    int status = inflate(&z, Z_NO_FLUSH);
    size_t consumed = raw_.size() - z.avail_in;
    size_t produced = sizeof(out) - z.avail_out;
    raw_.erase(0, consumed);
    ahead_.append(out, produced);
    if (status == Z_STREAM_END) {
      stream_ended_ = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      failure_ = BodyFailure::kCorrupt;
      return false;
    }
    if (produced > 0) return true;
    // No output yet: the rest of this piece is header or needs more input.
    if (consumed == 0 && !stream_ended_ && !read_raw()) {
      if (failure_ == BodyFailure::kNone) failure_ = BodyFailure::kCorrupt;
      return false;
    }
  }
}

ssize_t DocumentBody::read(char* buffer, size_t size) {
  // A plain body goes straight from libcups' buffer to the caller's.
  if (ahead_.empty() && !stream_) {
    ssize_t n = receive(buffer, size);
    return n > 0 ? n : failure_ == BodyFailure::kNone ? 0 : -1;
  }
  if (ahead_.empty() && !fill()) return failure_ == BodyFailure::kNone ? 0 : -1;
  size_t n = std::min(size, ahead_.size());
  memcpy(buffer, ahead_.data(), n);
  ahead_.erase(0, n);
  return static_cast<ssize_t>(n);
}

size_t DocumentBody::peek(unsigned char* buffer, size_t size) {
  while (ahead_.size() < size && fill()) {
  }
  size_t n = std::min(size, ahead_.size());
  memcpy(buffer, ahead_.data(), n);
  return n;
}

}  // namespace quillpost
