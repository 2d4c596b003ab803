// An IPP message encoded into memory, so that it can be sent in one write
// or kept as bytes.
#pragma once

#include <cups/ipp.h>

#include <string>

namespace quillpost {

// Appends the whole encoding of `ipp` (header, groups, end tag) to `out`.
// False when libcups cannot encode it. `ipp` must not be read by another
// thread meanwhile: encoding moves its state.
bool encode_ipp(ipp_t* ipp, std::string& out);

}  // namespace quillpost
