// How a job's document reaches the spool directory: pushed in the body of
// the HTTP request, or fetched from a "file" or "http" URI.
#pragma once

#include <cstddef>

#include "job.h"

namespace quillpost {

struct Client;

// True when document data follows the IPP request in the HTTP body (after
// decompression). Looks at the body without consuming it (waiting for the
// first byte if needed).
bool has_document_data(Client& client);

// Copies up to `size` leading document bytes (decompressed) into `buffer`
// without consuming them; returns how many there were.
size_t peek_document_data(Client& client, unsigned char* buffer, size_t size);

// When the compressed document could not be decoded so far, answers
// client-error-compression-error and returns true.
bool respond_corrupt_document(Client& client);

// Adds the job's "job-id", "job-state", "job-state-reasons", "job-uri" and,
// with `with_message`, "job-state-message" to the response. Takes the
// printer lock for reading.
void answer_job_attributes(Client& client, const Job& job, bool with_message);

// Drops what remains of the HTTP request body so the connection can carry
// the next request. A body announced larger than 64 MiB, one that does not
// end within 64 MiB or RequestHeadTimeoutMs, or one whose client stopped
// sending, is left unread: returns false and marks the connection to close
// after the answer.
bool discard_request_body(Client& client);

// Streams the document into the job's spool file in 4096-byte pieces and
// hands the stored job to a processing thread. Answers with the job's
// attributes; on any failure (a body cut short or timed out, corrupt
// compressed data) the partial file is deleted and the job ends aborted.
// The caller's reference keeps the job alive meanwhile.
void finish_document_data(Client& client, const JobPtr& job);

// Fetches the request's "document-uri" into the job's spool file and
// processes the job on this thread before answering. On any failure the
// partial file is deleted and the job ends aborted.
void finish_document_uri(Client& client, const JobPtr& job);

}  // namespace quillpost
