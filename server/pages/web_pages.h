// The status, media and supplies pages. Each writes a whole HTML page after
// the 200 head the connection wrote for it. The media and supplies forms change the printer's
// attributes and state reasons, which IPP queries then report.
#pragma once

#include "cups_ptr.h"
#include "html_output.h"

namespace quillpost {

// Splits the page's query into name=value pairs separated by "&", taken
// as they stand (no URL decoding); a later name replaces an earlier one and
// text without "=" ends the list. Returns the number of options.
int parse_form_query(PageRequest& page, OptionList& options);

void status_page(PageRequest& page);
void media_page(PageRequest& page);
void supplies_page(PageRequest& page);

}  // namespace quillpost
