// Checks of the document attributes of a request (compression,
// document-format) and automatic typing of octet-stream documents.
#pragma once

#include <cstddef>

namespace quillpost {

struct RequestContext;

// True when the request's document attributes are acceptable. Adds
// "compression-supplied", "document-format-supplied",
// "document-format-detected" and "document-name-supplied" to the request's
// job group (and "document-format" to its operation group when the client
// gave none), and turns on decompression of the rest of the body for an
// accepted "compression". On false the response carries the error.
bool valid_doc_attributes(RequestContext& context);

// The MIME type whose signature starts `header` (the first eight bytes of a
// document, missing bytes zero), or null when none matches.
const char* detect_document_format(const unsigned char header[8]);

}  // namespace quillpost
