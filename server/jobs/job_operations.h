// The job operations' handlers, as the operation table (ipp_operations.cpp)
// runs them.
#pragma once

#include "request_context.h"

namespace quillpost {

// Job submission (job_submission.cpp).
void ipp_print_job(RequestContext& context);
void ipp_print_uri(RequestContext& context);
void ipp_validate_job(RequestContext& context);
void ipp_create_job(RequestContext& context);
void ipp_send_document(RequestContext& context);
void ipp_send_uri(RequestContext& context);

// Job control (job_control.cpp).
void ipp_cancel_job(RequestContext& context);
void ipp_cancel_my_jobs(RequestContext& context);
void ipp_close_job(RequestContext& context);
void ipp_identify_printer(RequestContext& context);

// Job queries (job_queries.cpp).
void ipp_get_job_attributes(RequestContext& context);
void ipp_get_jobs(RequestContext& context);

}  // namespace quillpost
