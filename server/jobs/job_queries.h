// How a job is described in responses.
#pragma once

#include <cups/array.h>

namespace quillpost {

struct RequestContext;
struct Job;

// Appends the job's attributes, and those computed from its state and times,
// to the response's job group, filtered by `requested` (null: all). Call
// with the printer lock held.
void copy_job_attributes(RequestContext& context, const Job& job, cups_array_t* requested);

}  // namespace quillpost
