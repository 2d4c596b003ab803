// Capability attributes read from an IPP attribute file.
#include <cups/http.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "attribute_file_callbacks.h"
#include "capability_sources.h"

namespace quillpost {
namespace {

// Attributes the server generates itself (identity, URIs, versions,
// operations, state, counters), in byte-wise order. A file never sets them.
constexpr std::array<std::string_view, 72> kDroppedNames = {
    "attributes-charset",
    "attributes-natural-language",
    "charset-configured",
    "charset-supported",
    "device-service-count",
    "device-uuid",
    "document-format-varying-attributes",
    "generated-natural-language-supported",
    "identify-actions-default",
    "identify-actions-supported",
    "ipp-features-supported",
    "ipp-versions-supported",
    "ippget-event-life",
    "job-hold-until-supported",
    "job-hold-until-time-supported",
    "job-ids-supported",
    "job-k-octets-supported",
    "job-settable-attributes-supported",
    "multiple-document-jobs-supported",
    "multiple-operation-time-out",
    "multiple-operation-time-out-action",
    "natural-language-configured",
    "notify-attributes-supported",
    "notify-events-default",
    "notify-events-supported",
    "notify-lease-duration-default",
    "notify-lease-duration-supported",
    "notify-max-events-supported",
    "notify-pull-method-supported",
    "operations-supported",
    "printer-alert",
    "printer-alert-description",
    "printer-camera-image-uri",
    "printer-charge-info",
    "printer-charge-info-uri",
    "printer-config-change-date-time",
    "printer-config-change-time",
    "printer-current-time",
    "printer-detailed-status-messages",
    "printer-dns-sd-name",
    "printer-fax-log-uri",
    "printer-get-attributes-supported",
    "printer-icons",
    "printer-id",
    "printer-info",
    "printer-is-accepting-jobs",
    "printer-message-date-time",
    "printer-message-from-operator",
    "printer-message-time",
    "printer-more-info",
    "printer-service-type",
    "printer-settable-attributes-supported",
    "printer-state",
    "printer-state-message",
    "printer-state-reasons",
    "printer-static-resource-directory-uri",
    "printer-static-resource-k-octets-free",
    "printer-static-resource-k-octets-supported",
    "printer-strings-languages-supported",
    "printer-strings-uri",
    "printer-supply-info-uri",
    "printer-up-time",
    "printer-uri-supported",
    "printer-xri-supported",
    "queued-job-count",
    "reference-uri-schemes-supported",
    "uri-authentication-supported",
    "uri-security-supported",
    "which-jobs-supported",
    "xri-authentication-supported",
    "xri-security-supported",
    "xri-uri-scheme-supported",
};

// The search in capfile_attr_cb stops at the first entry not below the name it wants, so an entry
// out of order could be missed and let through. The build fails instead.
static_assert(std::is_sorted(kDroppedNames.begin(), kDroppedNames.end()));

// Takes the line by value so that the newline can be added and go out in the same write.
void write_line(std::string line) {
  line += '\n';
  // One write per line, so lines from other threads never interleave.
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace

// Walks the sorted list up to the first entry that is not below the name. "device-uuid" meets its
// equal and gives 0. "copies-supported" stops at "device-service-count", which is greater, and
// gives 1. The comparison is exact, so case matters.
int capfile_attr_cb(AttributeFile&, void*, const char* name) {
  std::string_view wanted(name);
  for (std::string_view dropped : kDroppedNames) {
    if (dropped >= wanted) return dropped == wanted ? 0 : 1;
  }
  // Reached only by names that sort after the last entry.
  return 1;
}

int capfile_error_cb(AttributeFile&, void*, const char* message) {
  write_line(message);
  // A 0 here would end the whole parse without a result; 1 lets the reader go on after the faulty
  // directive.
  return 1;
}

int capfile_token_cb(AttributeFile& file, AttributeFileVars&, void*, const char* token) {
  // The parser makes this call once, before it reads any text, so the set and the group are in
  // place for the first ATTR.
  if (!token) {
    file.set_attrs(ippNew());
    file.set_group(IPP_TAG_PRINTER);
    return 1;
  }
  // Also reached by a quoted directive word, which the parser does not match against its own
  // directives. After the return of 1 it skips the rest of the line.
  write_line("Unknown directive \"" + std::string(token) + "\" on line " +
             std::to_string(file.line()) + " of \"" + file.filename() + "\" ignored.");
  return 1;
}

// Returns a set that the caller owns, or null when the file cannot be read. Faults inside the file
// are printed and skipped, so the set can lack the attributes that had them.
ipp_t* load_attribute_file(const char* server_name, int server_port, const char* file) {
  AttributeFileVars vars(capfile_attr_cb, capfile_error_cb, capfile_token_cb);

  char host[256];
  if (server_name) {
    // strncpy adds no terminating zero when the name fills the space, so the last byte is set by
    // hand. A name longer than 255 characters is cut to 255.
    std::strncpy(host, server_name, sizeof(host) - 1);
    host[sizeof(host) - 1] = '\0';
  } else if (!httpGetHostname(nullptr, host, sizeof(host))) {
    // Used when no name was given and the system's own cannot be found either.
    std::strcpy(host, "localhost");
  }
  // Variables are expanded as each value is read, so both have to be set before parsing starts. A
  // file can use them as $SERVERNAME and $SERVERPORT, and a DEFINE in it can replace them.
  vars.set("SERVERNAME", host);
  vars.set("SERVERPORT", std::to_string(server_port));

  return parse_attribute_file(file, vars, nullptr);
}

}  // namespace quillpost
