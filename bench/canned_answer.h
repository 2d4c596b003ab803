// The answer the canned-answer server gives: the print server's own answer
// to Get-Printer-Attributes for "all", recorded once as the bytes it sends.
#pragma once

#include <string>

#include "ipp_requests.h"

namespace quillpost::bench {

// Sends one Get-Printer-Attributes for "all" over a plain socket and returns
// the IPP message of the answer exactly as it arrived (the HTTP body). False,
// with `why`, when no complete 200 answer with a Content-Length came back.
bool RecordPrinterAttributesAnswer(const IppTarget& target, std::string* answer, std::string* why);

}  // namespace quillpost::bench
