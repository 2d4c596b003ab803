// The status, media and supplies pages. Each answers 200 with a whole HTML
// page and gives 1 to keep the connection, or 0 when the response head could
// not be written. The media and supplies forms change the printer's
// attributes and state reasons, which IPP queries then report.
#pragma once

#include "cups_ptr.h"

namespace quillpost {

struct Client;

// Splits the client's query into name=value pairs separated by "&", taken
// as they stand (no URL decoding); a later name replaces an earlier one and
// text without "=" ends the list. Returns the number of options.
int parse_form_query(Client& client, OptionList& options);

int show_status(Client& client);
int media_page(Client& client);
int show_supplies(Client& client);

}  // namespace quillpost
