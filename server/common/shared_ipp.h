// Reading IPP messages that several threads read at once: the printer's and
// the jobs' attribute sets, read under the printer's lock taken for reading.
//
// libcups' lookup and walking functions (ippFindAttribute, ippFirstAttribute,
// ippNextAttribute) keep their position in the message itself, so two
// readers at once move each other's position and can miss attributes; and
// its copy functions share collection values between source and copy,
// counting the sharing with a plain integer that concurrent copies and
// releases corrupt. The server reads and copies shared messages only
// through these functions, which keep their position to themselves and copy
// collections member by member.
#pragma once

#include <cups/ipp.h>

namespace quillpost {

// Adds a copy of `attr` (collections copied member by member, at every
// depth) to `dst` and returns it.
ipp_attribute_t* copy_attribute(ipp_t* dst, ipp_attribute_t* attr);

// Copies every attribute of `src` that `filter` accepts (all when it is
// null) to `dst`, in order.
void copy_attributes(ipp_t* dst, ipp_t* src, ipp_copycb_t filter, void* context);

// Calls `visit` with `context` for every attribute of `ipp`, in order. The
// walk's position is its own and nothing is copied (`visit`'s answer is
// ignored; its message argument is `ipp`).
void visit_attributes(ipp_t* ipp, ipp_copycb_t visit, void* context);

// The first attribute named `name` whose value tag is `type` (any tag for
// IPP_TAG_ZERO; text and name match their forms with a language), as
// ippFindAttribute finds it, or null.
ipp_attribute_t* find_attribute(ipp_t* ipp, const char* name, ipp_tag_t type);

// A new collection equal to `src`, sharing nothing with it.
ipp_t* copy_collection(ipp_t* src);

}  // namespace quillpost
