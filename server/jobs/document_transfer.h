// How a job's document reaches the spool directory: pushed in the body of
// the HTTP request, or fetched from a "file" or "http" URI.
#pragma once

#include <cstddef>

#include "job.h"

namespace quillpost {

struct RequestContext;

// True when document data follows the IPP request in the HTTP body (after
// decompression). Looks at the body without consuming it (waiting for the
// first byte if needed).
bool has_document_data(RequestContext& context);

// Copies up to `size` leading document bytes (decompressed) into `buffer`
// without consuming them; returns how many there were.
size_t peek_document_data(RequestContext& context, unsigned char* buffer, size_t size);

// When the compressed document could not be decoded so far, answers
// client-error-compression-error and returns true.
bool respond_corrupt_document(RequestContext& context);

// Adds the job's "job-id", "job-state", "job-state-reasons", "job-uri" and,
// with `with_message`, "job-state-message" to the response. Takes the
// printer lock for reading.
void answer_job_attributes(RequestContext& context, const Job& job, bool with_message);

// Streams the document into the job's spool file in 4096-byte pieces and
// hands the stored job to a processing thread. Answers with the job's
// attributes; on any failure (a body cut short or timed out, corrupt
// compressed data) the partial file is deleted and the job ends aborted.
// The caller's reference keeps the job alive meanwhile.
void finish_document_data(RequestContext& context, const JobPtr& job);

// Fetches the request's "document-uri" into the job's spool file and
// processes the job on this thread before answering. On any failure the
// partial file is deleted and the job ends aborted.
void finish_document_uri(RequestContext& context, const JobPtr& job);

}  // namespace quillpost
