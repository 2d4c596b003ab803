// Whether a job-creating request (Print-Job, Print-URI, Validate-Job,
// Create-Job) is acceptable.
#pragma once

namespace quillpost {

struct Client;

// Runs valid_doc_attributes, then checks every job template attribute
// against its rule and the printer's supported values, reporting each bad
// one (the status message names the last). Always leaves "job-name" in the
// request's job group ("Untitled" when the client gave none). Reads the
// printer's attributes under its lock. True when nothing was reported.
bool valid_job_attributes(Client& client);

}  // namespace quillpost
