// Envelope checks of one IPP request and dispatch to its handler.
#include "ipp_request.h"

#include <strings.h>

#include <cstring>

#include "client.h"
#include "document_transfer.h"
#include "http_response.h"
#include "ipp_operations.h"
#include "request_authentication.h"
#include "server_messages.h"
#include "server_settings.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

// Steps 2 to 9 of the checks; false when the request was answered with an
// IPP error. `close` is set when the answer is an HTTP one that ends the
// connection.
bool check_envelope(Client& client, bool& close) {
  ipp_t* request = client.request.get();
  int minor = 0;
  int major = ippGetVersion(request, &minor);

  if (major < 1 || major > 2) {
    respond_ipp(client, IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED, messages::kBadVersion, major,
                minor);
    return false;
  }
  if (major * 10 + minor > MaxVersion) {
    discard_request_body(client);
    respond_http(client, HTTP_STATUS_BAD_REQUEST, nullptr, 0);
    close = true;
    return false;
  }
  if (ippGetRequestId(request) < 1) {
    respond_ipp(client, IPP_STATUS_ERROR_BAD_REQUEST, messages::kBadRequestId,
                ippGetRequestId(request));
    return false;
  }
  ipp_attribute_t* first = ippFirstAttribute(request);
  if (!first) {
    respond_ipp(client, IPP_STATUS_ERROR_BAD_REQUEST, messages::kNoAttributes);
    return false;
  }

  ipp_tag_t group = ippGetGroupTag(first);
  for (ipp_attribute_t* attr = first; attr; attr = ippNextAttribute(request)) {
    ipp_tag_t tag = ippGetGroupTag(attr);
    if (tag < group && tag != IPP_TAG_ZERO) {
      respond_ipp(client, IPP_STATUS_ERROR_BAD_REQUEST, messages::kGroupsOutOfOrder, tag, group);
      return false;
    }
    group = tag;
  }

  ipp_attribute_t* charset = ippFirstAttribute(request);
  if (charset && (!ippGetName(charset) || strcmp(ippGetName(charset), "attributes-charset") ||
                  ippGetValueTag(charset) != IPP_TAG_CHARSET))
    charset = nullptr;
  ipp_attribute_t* language = ippNextAttribute(request);
  if (language &&
      (!ippGetName(language) || strcmp(ippGetName(language), "attributes-natural-language") ||
       ippGetValueTag(language) != IPP_TAG_LANGUAGE))
    language = nullptr;
  ipp_attribute_t* target = find_attribute(request, "printer-uri", IPP_TAG_URI);
  if (!target) target = find_attribute(request, "job-uri", IPP_TAG_URI);

  if (!charset) {
    respond_ipp(client, IPP_STATUS_ERROR_BAD_REQUEST, messages::kMissingRequiredAttributes);
    return false;
  }
  const char* charset_value = ippGetString(charset, 0, nullptr);
  if (!charset_value ||
      (strcasecmp(charset_value, "us-ascii") && strcasecmp(charset_value, "utf-8"))) {
    respond_ipp(client, IPP_STATUS_ERROR_BAD_REQUEST, messages::kUnsupportedCharset,
                charset_value ? charset_value : "");
    return false;
  }
  if (!language || !target) {
    respond_ipp(client, IPP_STATUS_ERROR_BAD_REQUEST, messages::kMissingRequiredAttributes);
    return false;
  }

  const char* name = ippGetName(target);
  const char* uri = ippGetString(target, 0, nullptr);
  char scheme[32], user[256], host[256], resource[1024];
  int port;
  if (!uri ||
      httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), user, sizeof(user), host,
                      sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    respond_ipp(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, messages::kBadTargetValue, name,
                uri ? uri : "");
    return false;
  }
  bool is_job_uri = !strcmp(name, "job-uri");
  if ((is_job_uri && strncmp(resource, "/ipp/print/", 11)) ||
      (!is_job_uri && strcmp(resource, "/ipp/print"))) {
    respond_ipp(client, IPP_STATUS_ERROR_NOT_FOUND, messages::kTargetNotFound, name, uri);
    return false;
  }
  return true;
}

}  // namespace

IppOutcome handle_ipp_request(Client& client) {
  client.operation_id = ippGetOperation(client.request.get());
  client.response.reset(ippNewResponse(client.request.get()));

  bool close = false;
  if (!check_envelope(client, close)) return close ? IppOutcome::kClose : IppOutcome::kSendResponse;

  if (client.operation_id != IPP_OP_GET_PRINTER_ATTRIBUTES) {
    http_status_t status = authenticate_request(client);
    if (status != HTTP_STATUS_CONTINUE) {
      respond_http(client, status, nullptr, 0);
      return IppOutcome::kClose;
    }
  }

  http_status_t expect = httpGetExpect(client.conn.get());
  if (expect && expect != HTTP_STATUS_CONTINUE) {
    if (!respond_http(client, HTTP_STATUS_EXPECTATION_FAILED, nullptr, 0) ||
        !discard_request_body(client))
      return IppOutcome::kClose;
    return IppOutcome::kKeepOpen;
  }
  if (expect == HTTP_STATUS_CONTINUE && !respond_http(client, HTTP_STATUS_CONTINUE, nullptr, 0))
    return IppOutcome::kClose;

  if (IppHandler handler = find_ipp_handler(client.operation_id))
    handler(client);
  else
    respond_ipp(client, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED, messages::kOperationNotSupported);
  return IppOutcome::kSendResponse;
}

}  // namespace quillpost
