// What an IPP operation works with: the decoded request, the response it
// builds, the printer and the document that follows the message. The
// connection hands its handlers this and nothing of HTTP, and the helpers
// every handler uses to answer are declared here.
#pragma once

#include <cups/array.h>
#include <cups/ipp.h>

#include <cstddef>
#include <memory>
#include <string>

#include "cups_ptr.h"
#include "document_body.h"

namespace quillpost {

struct Printer;

struct RequestContext {
  IppPtr request;   // IPP request of the current HTTP request
  IppPtr response;  // IPP response being built for it
  // Encoded attributes the answer carries at the start of its printer group,
  // ahead of those in `response`, and the offset in the encoding of
  // `response` where that group's tag stands (encoded_attributes.h).
  std::shared_ptr<const std::string> printer_group_bytes;
  size_t printer_group_at = 0;
  int operation_id = 0;
  char peer_name[256] = "";  // starts every log line of the connection
  Printer* printer = nullptr;
  DocumentBody document;  // the document after the IPP message
  // The connection closes after this answer: the client asked for it
  // (HTTP/1.0, "Connection: close"), or the rest of the body was not read.
  bool close_after_response = false;
};

// Sets the response status and, with a format, its "status-message"; writes
// the log line of the answer.
void respond_ipp(RequestContext& context, ipp_status_t status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Reports `attr` as unsupported: status 0x040B and a copy of the attribute in
// the unsupported-attributes group.
void respond_unsupported(RequestContext& context, ipp_attribute_t* attr);

// Which attributes ippCopyAttributes copies.
struct AttributeFilter {
  cups_array_t* requested = nullptr;  // names to copy; null copies every one
  ipp_tag_t group = IPP_TAG_ZERO;     // only this group (and separators); zero: any
};

// The ippCopyAttributes callback for an AttributeFilter. "media-col-database"
// is copied only when asked for by name.
int filter_cb(AttributeFilter* filter, ipp_t* dst, ipp_attribute_t* attr);

// Adapter with the callback type libcups expects.
int filter_cb_adapter(void* context, ipp_t* dst, ipp_attribute_t* attr);

// The most "requested-attributes" values a query is answered for; the
// printer and its jobs have a few hundred attribute names.
inline constexpr int kMaxRequestedAttributes = 1000;

// The request's "requested-attributes" as the set an AttributeFilter takes
// (null: every attribute), group names expanded as ippCreateRequestedArray
// does. With more than kMaxRequestedAttributes values the request is
// answered client-error-request-entity-too-large and false returned: making
// the set costs time in the square of their number.
bool requested_attributes(RequestContext& context, CupsArrayPtr& requested);

}  // namespace quillpost
