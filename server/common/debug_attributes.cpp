/*
 * Logs an IPP message in one pass: the header fields first, then the attributes in stored order
 * with a heading at each change of group. The caller's kind decides how the header is read.
 * Password values are replaced before they are formatted.
 */
#include "debug_attributes.h"

#include <cstdio>
#include <cstring>

#include "server_log.h"
#include "server_settings.h"

namespace quillpost {
namespace {

// Passwords a client sends must never reach the log.
bool is_secret(const char* name) {
  // Names must match exactly, so another secret attribute has to be added here to be redacted.
  return strcmp(name, "document-password") == 0 || strcmp(name, "job-password") == 0;
}

}  // namespace

void debug_attributes(const char* title, ipp_t* ipp, int kind) {
  if (Verbosity < 2 || !ipp) return;

  int minor = 0;
  int major = ippGetVersion(ipp, &minor);
  log_printf("%s:\n", title);
  log_printf("  version=%d.%d\n", major, minor);
  // IPP carries the operation id and the status code in the same header field, so only the caller
  // can tell which it is; a plain attribute set prints neither.
  if (kind == kDebugResponse)
    log_printf("  status-code=%s(%04x)\n", ippErrorString(ippGetStatusCode(ipp)),
               ippGetStatusCode(ipp));
  else if (kind == kDebugRequest)
    log_printf("  operation-id=%s(%04x)\n", ippOpString(ippGetOperation(ipp)),
               ippGetOperation(ipp));
  log_printf("  request-id=%d\n\n", ippGetRequestId(ipp));

  ipp_tag_t group = IPP_TAG_ZERO;
  for (ipp_attribute_t* attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp)) {
    if (ippGetGroupTag(attr) != group) {
      group = ippGetGroupTag(attr);
      log_printf("  %s\n", ippTagString(group));
    }
    const char* name = ippGetName(attr);
    // Separators between groups have no name. They pass the group check first, so two job groups
    // in a row still get a heading each.
    if (!name) continue;
    char buffer[2048];
    if (is_secret(name))
      snprintf(buffer, sizeof(buffer), "(redacted)");
    else
      ippAttributeString(attr, buffer, sizeof(buffer));
    log_printf("    %s (%s%s) %s\n", name, ippGetCount(attr) > 1 ? "1setOf " : "",
               ippTagString(ippGetValueTag(attr)), buffer);
  }
}

}  // namespace quillpost
