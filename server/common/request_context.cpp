// Helpers that build IPP responses: status and message, unsupported
// attributes, and the attribute-copy filter.
#include "request_context.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "server_log.h"
#include "server_messages.h"
#include "shared_ipp.h"

namespace quillpost {

// Sets the status before the message, so the answer carries it even when there is no format or
// storing the text fails.
void respond_ipp(RequestContext& context, ipp_status_t status, const char* format, ...) {
  ipp_t* response = context.response.get();
  const char* op_name = ippOpString(static_cast<ipp_op_t>(context.operation_id));
  ippSetStatusCode(response, status);

  if (format) {
    // vsnprintf cuts a longer message to 1023 bytes and the terminating null.
    char message[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof(message), format, ap);
    va_end(ap);

    // A later call for the same response overwrites the message in place, so the response does not
    // gain a second one.
    ipp_attribute_t* attr = find_attribute(response, "status-message", IPP_TAG_TEXT);
    bool stored = attr ? ippSetString(response, &attr, 0, message) != 0
                       : ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message",
                                      nullptr, message) != nullptr;
    if (stored) {
      log_printf("%s %s %s (%s)\n", context.peer_name, op_name, ippErrorString(status), message);
      return;
    }
  }
  log_printf("%s %s %s\n", context.peer_name, op_name, ippErrorString(status));
}

void respond_unsupported(RequestContext& context, ipp_attribute_t* attr) {
  // A keyword attribute "sides" with two values gives "Unsupported sides 1setOf keyword value."
  respond_ipp(context, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, messages::kUnsupportedValue,
              ippGetName(attr), ippGetCount(attr) > 1 ? "1setOf " : "",
              ippTagString(ippGetValueTag(attr)));
  // The copy starts in the group of `attr` and is then moved; `attr` itself stays as it was.
  ipp_attribute_t* copy = copy_attribute(context.response.get(), attr);
  ippSetGroupTag(context.response.get(), &copy, IPP_TAG_UNSUPPORTED_GROUP);
}

int filter_cb(AttributeFilter* filter, ipp_t*, ipp_attribute_t* attr) {
  ipp_tag_t group = ippGetGroupTag(attr);
  const char* name = ippGetName(attr);
  if (filter->group != IPP_TAG_ZERO && group != filter->group && group != IPP_TAG_ZERO) return 0;
  // Separators have no name, and the strcmp below needs one.
  if (!name) return 0;
  // Without a `requested` set the other named attributes of the group are copied, but not this
  // one.
  if (!strcmp(name, "media-col-database") &&
      (!filter->requested || !cupsArrayFind(filter->requested, const_cast<char*>(name))))
    return 0;
  return !filter->requested || cupsArrayFind(filter->requested, const_cast<char*>(name));
}

int filter_cb_adapter(void* context, ipp_t* dst, ipp_attribute_t* attr) {
  return filter_cb(static_cast<AttributeFilter*>(context), dst, attr);
}

bool requested_attributes(RequestContext& context, CupsArrayPtr& requested) {
  ipp_t* request = context.request.get();
  ipp_attribute_t* names = find_attribute(request, "requested-attributes", IPP_TAG_KEYWORD);
  // Counted before the set is built: 1000 values pass, 1001 are refused. On false the response is
  // already filled in and `requested` is untouched.
  if (names && ippGetCount(names) > kMaxRequestedAttributes) {
    respond_ipp(context, IPP_STATUS_ERROR_REQUEST_ENTITY, messages::kTooManyRequestedAttributes,
                kMaxRequestedAttributes);
    return false;
  }
  requested.reset(ippCreateRequestedArray(request));
  return true;
}

}  // namespace quillpost
