// The table of IPP operations this server answers, one handler each.
#pragma once

#include <cups/ipp.h>

namespace quillpost {

struct Client;

using IppHandler = void (*)(Client& client);

// The handler of `operation`, or null when the server does not support it.
IppHandler find_ipp_handler(int operation);

// Query operations.
void ipp_get_job_attributes(Client& client);
void ipp_get_jobs(Client& client);
void ipp_get_printer_attributes(Client& client);

}  // namespace quillpost
