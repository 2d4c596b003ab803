// Whether a job-creating request (Print-Job, Print-URI, Validate-Job,
// Create-Job) is acceptable.
#pragma once

#include <cstddef>

namespace quillpost {

struct RequestContext;

// What a job keeps of a request's job group at most, so that no request
// makes a job large: values (of every attribute, collection members
// included) and their size as text.
inline constexpr size_t kMaxJobAttributeValues = 1000;
inline constexpr size_t kMaxJobAttributeKOctets = 64;

// False, with client-error-request-entity-too-large answered, when the
// request's job group is over either limit. Stops counting at the limit, so
// an oversized request costs no more than a walk of its attributes.
bool job_attributes_within_limits(RequestContext& context);

// Runs job_attributes_within_limits and valid_doc_attributes, then checks
// every job template attribute against its rule and the printer's supported
// values, reporting each bad one (the status message names the last).
// Always leaves "job-name" in the request's job group ("Untitled" when the
// client gave none). Reads the printer's attributes under its lock. True
// when nothing was reported.
bool valid_job_attributes(RequestContext& context);

}  // namespace quillpost
