/*
 * Encodes an IPP message by having libcups write it through a callback that appends to a string.
 */
#include "ipp_encoding.h"

#include <sys/types.h>

namespace quillpost {
namespace {

ssize_t append_to_string(void* context, ipp_uchar_t* data, size_t bytes) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), bytes);
  return static_cast<ssize_t>(bytes);
}

}  // namespace

bool encode_ipp(ipp_t* ipp, std::string& out) {
  // Writing resumes from the message's current state, so one that was already read or written must
  // be set back to the start.
  ippSetState(ipp, IPP_STATE_IDLE);
  return ippWriteIO(&out, append_to_string, 1, nullptr, ipp) == IPP_STATE_DATA;
}

}  // namespace quillpost
