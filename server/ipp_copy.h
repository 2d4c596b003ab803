// Copies of IPP attributes that share nothing with their source.
//
// libcups' own copy functions share collection values between source and
// copy and count the sharing with a plain integer, so two threads copying or
// releasing the same printer or job attributes at once corrupt that count and
// free collections still in use. Every copy that may leave the thread that
// owns its source goes through these functions instead.
#pragma once

#include <cups/ipp.h>

namespace quillpost {

// Adds a copy of `attr` (collections copied member by member, at every
// depth) to `dst` and returns it.
ipp_attribute_t* copy_attribute(ipp_t* dst, ipp_attribute_t* attr);

// Copies every attribute of `src` that `filter` accepts (all when it is
// null) to `dst`, in order.
void copy_attributes(ipp_t* dst, ipp_t* src, ipp_copycb_t filter, void* context);

// A new collection equal to `src`, sharing nothing with it.
ipp_t* copy_collection(ipp_t* src);

}  // namespace quillpost
