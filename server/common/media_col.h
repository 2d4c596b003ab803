// Builder of "media-col" collections, shared by every capability source and
// the media page. Sizes and margins are hundredths of millimetres.
#pragma once

#include <cups/ipp.h>

namespace quillpost {

// Returns a new collection the caller adds to a "media-col" style attribute
// and then deletes. `source` and `type` may be null; a negative margin leaves
// that member out.
ipp_t* create_media_col(const char* media, const char* source, const char* type, int width,
                        int length, int bottom, int left, int right, int top);

}  // namespace quillpost
