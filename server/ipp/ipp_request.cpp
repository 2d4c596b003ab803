// Envelope checks of one IPP request, before its operation runs.
#include "ipp_request.h"

#include <cups/http.h>
#include <strings.h>

#include <cstring>

#include "server_messages.h"
#include "server_settings.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

// The first two attributes must be the charset (us-ascii or utf-8) and the
// natural language; the target is "printer-uri" or "job-uri" on this
// printer's resource.
EnvelopeCheck check_target(RequestContext& context) {
  ipp_t* request = context.request.get();
  ipp_attribute_t* charset = ippFirstAttribute(request);
  // Separators have no name, so the name is tested before strcmp reads it. A first attribute with
  // another name or value tag counts as no charset.
  if (charset && (!ippGetName(charset) || strcmp(ippGetName(charset), "attributes-charset") ||
                  ippGetValueTag(charset) != IPP_TAG_CHARSET))
    charset = nullptr;
  // Continues from the cursor that ippFirstAttribute left, so this must run before anything else
  // walks the request.
  ipp_attribute_t* language = ippNextAttribute(request);
  if (language &&
      (!ippGetName(language) || strcmp(ippGetName(language), "attributes-natural-language") ||
       ippGetValueTag(language) != IPP_TAG_LANGUAGE))
    language = nullptr;
  // When both are present, printer-uri wins and job-uri is not looked at.
  ipp_attribute_t* target = find_attribute(request, "printer-uri", IPP_TAG_URI);
  if (!target) target = find_attribute(request, "job-uri", IPP_TAG_URI);

  if (!charset) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kMissingRequiredAttributes);
    return EnvelopeCheck::kAnswered;
  }
  const char* charset_value = ippGetString(charset, 0, nullptr);
  if (!charset_value ||
      (strcasecmp(charset_value, "us-ascii") && strcasecmp(charset_value, "utf-8"))) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kUnsupportedCharset,
                charset_value ? charset_value : "");
    return EnvelopeCheck::kAnswered;
  }
  if (!language || !target) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kMissingRequiredAttributes);
    return EnvelopeCheck::kAnswered;
  }

  const char* name = ippGetName(target);
  const char* uri = ippGetString(target, 0, nullptr);
  char scheme[32], user[256], host[256], resource[1024];
  int port;
  // Results below HTTP_URI_STATUS_OK are failures, an overlong part included; positive ones are
  // warnings and pass.
  if (!uri ||
      httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), user, sizeof(user), host,
                      sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    respond_ipp(context, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, messages::kBadTargetValue, name,
                uri ? uri : "");
    return EnvelopeCheck::kAnswered;
  }
  bool is_job_uri = !strcmp(name, "job-uri");
  // The 11 characters include the slash after "print": a job-uri resource of /ipp/print/7 passes
  // and plain /ipp/print does not, while a printer-uri needs exactly the latter. Scheme, host and
  // port are not compared.
  if ((is_job_uri && strncmp(resource, "/ipp/print/", 11)) ||
      (!is_job_uri && strcmp(resource, "/ipp/print"))) {
    respond_ipp(context, IPP_STATUS_ERROR_NOT_FOUND, messages::kTargetNotFound, name, uri);
    return EnvelopeCheck::kAnswered;
  }
  return EnvelopeCheck::kPassed;
}

}  // namespace

EnvelopeCheck check_envelope(RequestContext& context) {
  context.operation_id = ippGetOperation(context.request.get());
  // The response must exist before the first check, because the refusals below are written into
  // it.
  context.response.reset(ippNewResponse(context.request.get()));

  ipp_t* request = context.request.get();
  int minor = 0;
  int major = ippGetVersion(request, &minor);

  if (major < 1 || major > 2) {
    respond_ipp(context, IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED, messages::kBadVersion, major,
                minor);
    return EnvelopeCheck::kAnswered;
  }
  // Major and minor fold into one number, so 1.1 compares as 11 and 2.0 as 20. With MaxVersion at
  // 11, version 2.0 is left to the connection to refuse, while 3.0 was already answered above.
  if (major * 10 + minor > MaxVersion) return EnvelopeCheck::kRefusedVersion;
  if (ippGetRequestId(request) < 1) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kBadRequestId,
                ippGetRequestId(request));
    return EnvelopeCheck::kAnswered;
  }
  ipp_attribute_t* first = ippFirstAttribute(request);
  if (!first) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kNoAttributes);
    return EnvelopeCheck::kAnswered;
  }

  // Starting from the first attribute's own group, tags may repeat or rise: a job attribute (2)
  // directly followed by an operation attribute (1) is refused. Separators carry IPP_TAG_ZERO and
  // are let through.
  ipp_tag_t group = ippGetGroupTag(first);
  for (ipp_attribute_t* attr = first; attr; attr = ippNextAttribute(request)) {
    ipp_tag_t tag = ippGetGroupTag(attr);
    if (tag < group && tag != IPP_TAG_ZERO) {
      respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kGroupsOutOfOrder, tag, group);
      return EnvelopeCheck::kAnswered;
    }
    group = tag;
  }

  // The walk above ran the request's cursor to its end; check_target rewinds it with
  // ippFirstAttribute.
  return check_target(context);
}

}  // namespace quillpost
