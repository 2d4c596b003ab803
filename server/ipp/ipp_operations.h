// The table of IPP operations this server answers, one handler each.
#pragma once

#include <cups/ipp.h>

namespace quillpost {

struct Client;

using IppHandler = void (*)(Client& client);

// The handler of `operation`, or null when the server does not support it.
IppHandler find_ipp_handler(int operation);

// Job submission (job_submission.cpp).
void ipp_print_job(Client& client);
void ipp_print_uri(Client& client);
void ipp_validate_job(Client& client);
void ipp_create_job(Client& client);
void ipp_send_document(Client& client);
void ipp_send_uri(Client& client);

// Job control (job_control.cpp).
void ipp_cancel_job(Client& client);
void ipp_cancel_my_jobs(Client& client);
void ipp_close_job(Client& client);
void ipp_identify_printer(Client& client);

// Query operations.
void ipp_get_job_attributes(Client& client);
void ipp_get_jobs(Client& client);
void ipp_get_printer_attributes(Client& client);

}  // namespace quillpost
