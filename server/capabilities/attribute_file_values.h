// Turns the text of one attribute-file value into an IPP value of a given
// syntax: integer, boolean, enum (number or keyword name), octetString (text
// or <hex>), dateTime (ISO 8601), resolution ("600dpi", "300x600dpi",
// "dpcm"), rangeOfInteger ("1-999") and every string syntax.
#pragma once

#include <cups/ipp.h>

#include <string>

namespace quillpost {

// True for the value tags an attribute file may use, out-of-band ones
// included; collections are read by the file reader itself.
bool is_attribute_file_value_tag(ipp_tag_t tag);
bool is_out_of_band_tag(ipp_tag_t tag);

// Appends `text` as a value of syntax `tag` to `*attr`, creating the
// attribute named `name` in `ipp` and `group` when `*attr` is null. On a
// malformed value returns false with the reason in `why` and changes
// nothing. Not for collections or out-of-band tags.
bool add_attribute_value(ipp_t* ipp, ipp_attribute_t** attr, ipp_tag_t group, ipp_tag_t tag,
                         const char* name, const std::string& text, std::string& why);

}  // namespace quillpost
