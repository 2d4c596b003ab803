// The IPP layer: envelope checks and dispatch of one decoded request, and the
// helpers every operation handler uses to answer.
#pragma once

#include <cups/array.h>
#include <cups/ipp.h>

#include "cups_ptr.h"

namespace quillpost {

struct Client;

// What the HTTP layer does after handle_ipp_request.
enum class IppOutcome {
  kSendResponse,  // answer 200 with the client's IPP response
  kKeepOpen,      // an HTTP answer was written; wait for the next request
  kClose,         // an HTTP answer was written, or writing failed
};

// Checks version, request id, group order, charset, language and target,
// authenticates, answers Expect, and runs the operation's handler.
IppOutcome handle_ipp_request(Client& client);

// Sets the response status and, with a format, its "status-message"; writes
// the log line of the answer.
void respond_ipp(Client& client, ipp_status_t status, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Reports `attr` as unsupported: status 0x040B and a copy of the attribute in
// the unsupported-attributes group.
void respond_unsupported(Client& client, ipp_attribute_t* attr);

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
bool requested_attributes(Client& client, CupsArrayPtr& requested);

}  // namespace quillpost
