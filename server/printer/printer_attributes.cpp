// The attributes every printer of this server has, added after those of the
// capability source.
#include <cups/http.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "capability_sources.h"
#include "everywhere_attributes.h"
#include "printer.h"
#include "printer_icon.h"
#include "server_log.h"
#include "server_settings.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

// Completes the attribute set of a printer on top of what a capability source has already put
// there. add_fixed_printer_attributes first works out the values that depend on the printer (URIs,
// UUID, size limit, the two lists of varying length), then drops the attributes the server owns,
// and only then adds its own through the helpers, which append to the same ipp_t. That order
// matters: job_creation_list reads the set as the source left it, and adding before the drop would
// lose or double values. The constant caps both lists of varying length.
constexpr size_t kMaxListValues = 100;

// Size of the spool file system (not its free space) in kilobytes, capped to
// the IPP integer range.
int spool_capacity_k(const std::string& spool_dir) {
  // statvfs counts f_blocks in units of f_frsize, so the two belong together; f_bsize is only the
  // preferred transfer size.
  struct statvfs info;
  // Failure counts as no limit from the disk: the caller takes the smaller of this and
  // MaxJobKOctets, so INT_MAX leaves MaxJobKOctets in force.
  if (statvfs(spool_dir.c_str(), &info) != 0) return INT_MAX;
  // The cast comes before the multiplication so that the product is worked out in the wide type.
  // With 4096-byte units and 26214400 blocks, that is 107374182400 bytes, or 104857600 kilobytes.
  unsigned long long k = static_cast<unsigned long long>(info.f_frsize) * info.f_blocks / 1024ULL;
  // Compared while still wide, since narrowing first could turn a large size negative. A file
  // system of 2 TiB is 2147483648 kilobytes, one more than INT_MAX, and is the first size to be
  // capped.
  return k > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(k);
}

// Reported whatever the capability source says; job_creation_list copies these in before it looks
// at the set.
constexpr const char* kJobCreationFixed[] = {
    "document-access",   "document-charset", "document-format",           "document-message",
    "document-metadata", "document-name",    "document-natural-language", "ipp-attribute-fidelity",
    "job-name",          "job-priority"};

// Reported only when the set holds the matching "-supported" attribute. A name added here needs no
// other change, because the attribute looked for is built from it.
constexpr const char* kJobCreationCandidates[] = {"copies",
                                                  "document-access",
                                                  "document-charset",
                                                  "document-format",
                                                  "document-message",
                                                  "document-metadata",
                                                  "document-name",
                                                  "document-natural-language",
                                                  "document-password",
                                                  "finishings",
                                                  "finishings-col",
                                                  "ipp-attribute-fidelity",
                                                  "job-account-id",
                                                  "job-account-type",
                                                  "job-accounting-sheets",
                                                  "job-accounting-user-id",
                                                  "job-authorization-uri",
                                                  "job-error-action",
                                                  "job-error-sheet",
                                                  "job-hold-until",
                                                  "job-hold-until-time",
                                                  "job-mandatory-attributes",
                                                  "job-message-to-operator",
                                                  "job-name",
                                                  "job-pages-per-set",
                                                  "job-password",
                                                  "job-password-encryption",
                                                  "job-phone-number",
                                                  "job-priority",
                                                  "job-recipient-name",
                                                  "job-resource-ids",
                                                  "job-sheet-message",
                                                  "job-sheets",
                                                  "job-sheets-col",
                                                  "media",
                                                  "media-col",
                                                  "multiple-document-handling",
                                                  "number-up",
                                                  "orientation-requested",
                                                  "output-bin",
                                                  "output-device",
                                                  "overrides",
                                                  "page-delivery",
                                                  "page-ranges",
                                                  "presentation-direction-number-up",
                                                  "print-color-mode",
                                                  "print-content-optimize",
                                                  "print-quality",
                                                  "print-rendering-intent",
                                                  "print-scaling",
                                                  "printer-resolution",
                                                  "proof-print",
                                                  "separator-sheets",
                                                  "sides",
                                                  "x-image-position",
                                                  "x-image-shift",
                                                  "x-side1-image-shift",
                                                  "x-side2-image-shift",
                                                  "y-image-position",
                                                  "y-image-shift",
                                                  "y-side1-image-shift",
                                                  "y-side2-image-shift"};

// Gives the values of "job-creation-attributes-supported": the fixed names, then the candidates
// the source supports. The pointers lead to string literals, so the list may outlive this call.
// Call it before drop_server_owned_attributes, or support that the source declared may no longer
// be found.
std::vector<const char*> job_creation_list(ipp_t* attributes) {
  std::vector<const char*> list(std::begin(kJobCreationFixed), std::end(kJobCreationFixed));
  for (const char* candidate : kJobCreationCandidates) {
    // With 10 fixed names and 62 candidates the list reaches 72 at most, so this stops the loop
    // only if the tables grow.
    if (list.size() >= kMaxListValues) break;
    // For "sides" this looks for "sides-supported"; the bare "sides" is what goes into the list,
    // as this string ends with the pass.
    std::string supported = std::string(candidate) + "-supported";
    // IPP_TAG_ZERO stands for any value type: "copies-supported" is a range while
    // "sides-supported" holds keywords, and both must be found.
    if (find_attribute(attributes, supported.c_str(), IPP_TAG_ZERO)) list.push_back(candidate);
  }
  return list;
}

// Builds an absolute URI on the printer's own host and port, so host_name and port must be final
// before the first call.
std::string make_uri(const Printer& printer, const char* scheme, const char* path) {
  char uri[1024];
  // The coding flag percent-encodes characters that a URI part may not hold, so a space becomes
  // %20. The null is the user name: these URIs carry none.
  httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), scheme, nullptr, printer.host_name.c_str(),
                  printer.port, path);
  return uri;
}

// What the printer accepts, from "charset-configured" to
// "printer-geo-location" (the set is kept in name order).
void add_protocol_attributes(ipp_t* attrs, const std::vector<const char*>& format_list,
                             const std::vector<const char*>& creation, int k_supported) {
  // These arrays are passed with their lengths written out as numbers in the calls below; change
  // both together, or values are left out or read past the end.
  static const char* const charsets[] = {"us-ascii", "utf-8"};
  static const char* const compressions[] = {"deflate", "gzip", "none"};
  static const char* const identify_actions[] = {"display", "sound"};
  static const char* const versions[] = {"1.1", "2.0"};
  static const char* const media_col_supported[] = {
      "media-bottom-margin", "media-left-margin", "media-right-margin", "media-size",
      "media-size-name",     "media-source",      "media-top-margin",   "media-type"};
  static const char* const multiple_document_handling[] = {"separate-documents-uncollated-copies",
                                                           "separate-documents-collated-copies"};
  // Clients go by this list to decide which requests to send, so it has to stay in step with the
  // operations the server answers.
  static const int operations[] = {IPP_OP_PRINT_JOB,       IPP_OP_PRINT_URI,
                                   IPP_OP_VALIDATE_JOB,    IPP_OP_CREATE_JOB,
                                   IPP_OP_SEND_DOCUMENT,   IPP_OP_SEND_URI,
                                   IPP_OP_CANCEL_JOB,      IPP_OP_GET_JOB_ATTRIBUTES,
                                   IPP_OP_GET_JOBS,        IPP_OP_GET_PRINTER_ATTRIBUTES,
                                   IPP_OP_CANCEL_MY_JOBS,  IPP_OP_CLOSE_JOB,
                                   IPP_OP_IDENTIFY_PRINTER};

  const ipp_tag_t printer_group = IPP_TAG_PRINTER;
  ippAddString(attrs, printer_group, IPP_TAG_CHARSET, "charset-configured", nullptr, "utf-8");
  ippAddStrings(attrs, printer_group, IPP_TAG_CHARSET, "charset-supported", 2, nullptr, charsets);
  // The one attribute in this function that gives way to a value already in the set; adding
  // without the test would leave two copies.
  if (!find_attribute(attrs, "compression-supported", IPP_TAG_ZERO))
    ippAddStrings(attrs, printer_group, IPP_TAG_KEYWORD, "compression-supported", 3, nullptr,
                  compressions);
  // add_fixed_printer_attributes puts this type into the format set before the list is built, so
  // the default is also a member of the set.
  ippAddString(attrs, printer_group, IPP_TAG_MIMETYPE, "document-format-default", nullptr,
               "application/octet-stream");
  // The plain tag makes ippAddStrings copy the strings, so the pointers in format_list need to
  // hold only during the call.
  ippAddStrings(attrs, printer_group, IPP_TAG_MIMETYPE, "document-format-supported",
                static_cast<int>(format_list.size()), nullptr, format_list.data());
  ippAddString(attrs, printer_group, IPP_TAG_LANGUAGE, "generated-natural-language-supported",
               nullptr, "en");
  ippAddString(attrs, printer_group, IPP_TAG_KEYWORD, "identify-actions-default", nullptr, "sound");
  ippAddStrings(attrs, printer_group, IPP_TAG_KEYWORD, "identify-actions-supported", 2, nullptr,
                identify_actions);
  ippAddString(attrs, printer_group, IPP_TAG_KEYWORD, "ipp-features-supported", nullptr,
               "ipp-everywhere");
  // MaxVersion is the version times ten: 11 reports 1.1 alone, and any other value, such as the
  // default 20, reports both.
  if (MaxVersion == 11)
    ippAddString(attrs, printer_group, IPP_TAG_KEYWORD, "ipp-versions-supported", nullptr, "1.1");
  else
    ippAddStrings(attrs, printer_group, IPP_TAG_KEYWORD, "ipp-versions-supported", 2, nullptr,
                  versions);
  ippAddStrings(attrs, printer_group, IPP_TAG_KEYWORD, "job-creation-attributes-supported",
                static_cast<int>(creation.size()), nullptr, creation.data());
  ippAddBoolean(attrs, printer_group, "job-ids-supported", 1);
  // The lower bound is 0, so even an empty document is in range; the upper one is in kilobytes and
  // already limited by both the spool and MaxJobKOctets.
  ippAddRange(attrs, printer_group, "job-k-octets-supported", 0, k_supported);
  ippAddInteger(attrs, printer_group, IPP_TAG_INTEGER, "job-priority-default", 50);
  // This is a number of levels, not a highest priority: 1 tells clients that priorities from 1 to
  // 100 are not told apart.
  ippAddInteger(attrs, printer_group, IPP_TAG_INTEGER, "job-priority-supported", 1);
  ippAddString(attrs, printer_group, IPP_TAG_NAME, "job-sheets-default", nullptr, "none");
  ippAddString(attrs, printer_group, IPP_TAG_NAME, "job-sheets-supported", nullptr, "none");
  ippAddStrings(attrs, printer_group, IPP_TAG_KEYWORD, "media-col-supported", 8, nullptr,
                media_col_supported);
  ippAddStrings(attrs, printer_group, IPP_TAG_KEYWORD, "multiple-document-handling-supported", 2,
                nullptr, multiple_document_handling);
  // Create-Job and Send-Document are offered above, yet this tells clients to send one document
  // per job.
  ippAddBoolean(attrs, printer_group, "multiple-document-jobs-supported", 0);
  // Read together with the next attribute: how many seconds a job may wait for its next operation,
  // and what is announced to happen after that.
  ippAddInteger(attrs, printer_group, IPP_TAG_INTEGER, "multiple-operation-time-out",
                kMultipleOperationTimeout);
  ippAddString(attrs, printer_group, IPP_TAG_KEYWORD, "multiple-operation-time-out-action", nullptr,
               "abort-job");
  ippAddString(attrs, printer_group, IPP_TAG_LANGUAGE, "natural-language-configured", nullptr,
               "en");
  // The count is derived here, so an operation can be added to the array alone.
  ippAddIntegers(attrs, printer_group, IPP_TAG_ENUM, "operations-supported",
                 static_cast<int>(sizeof(operations) / sizeof(operations[0])), operations);
  ippAddString(attrs, printer_group, IPP_TAG_KEYWORD, "pdl-override-supported", nullptr,
               "attempted");
  ippAddBoolean(attrs, printer_group, "preferred-attributes-supported", 0);
  ippAddString(attrs, printer_group, IPP_TAG_KEYWORD, "printer-get-attributes-supported", nullptr,
               "document-format");
  // An out-of-band value has a tag and no content: clients see that the position is unknown
  // instead of finding no attribute.
  ippAddOutOfBand(attrs, printer_group, IPP_TAG_UNKNOWN, "printer-geo-location");
}

// Who the printer is and where its pages are, from "printer-icons" to
// "printer-uuid".
void add_identity_attributes(ipp_t* attrs, const Printer& printer, const std::string& location,
                             const std::vector<const char*>& icon_values,
                             const std::string& more_info_uri, const std::string& supply_uri,
                             const char* uuid) {
  // The strings behind icon_values and uuid belong to the caller and are copied into the set by
  // the calls below.
  const ipp_tag_t printer_group = IPP_TAG_PRINTER;
  // Smallest first: 48, 128 and 512 pixels.
  ippAddStrings(attrs, printer_group, IPP_TAG_URI, "printer-icons",
                static_cast<int>(icon_values.size()), nullptr, icon_values.data());
  ippAddBoolean(attrs, printer_group, "printer-is-accepting-jobs", 1);
  ippAddString(attrs, printer_group, IPP_TAG_TEXT, "printer-info", nullptr, printer.name.c_str());
  ippAddString(attrs, printer_group, IPP_TAG_TEXT, "printer-location", nullptr, location.c_str());
  ippAddString(attrs, printer_group, IPP_TAG_URI, "printer-more-info", nullptr,
               more_info_uri.c_str());
  // The same text as "printer-info", under the name tag instead of the text tag, so the two cannot
  // differ.
  ippAddString(attrs, printer_group, IPP_TAG_NAME, "printer-name", nullptr, printer.name.c_str());
  ippAddString(attrs, printer_group, IPP_TAG_TEXT, "printer-organization", nullptr, "");
  ippAddString(attrs, printer_group, IPP_TAG_TEXT, "printer-organizational-unit", nullptr, "");
  ippAddString(attrs, printer_group, IPP_TAG_URI, "printer-supply-info-uri", nullptr,
               supply_uri.c_str());
  // Taken as the printer holds it, not assembled here like the other URIs.
  ippAddString(attrs, printer_group, IPP_TAG_URI, "printer-uri-supported", nullptr,
               printer.printer_uri.c_str());
  ippAddString(attrs, printer_group, IPP_TAG_URI, "printer-uuid", nullptr, uuid);
}

}  // namespace

// Expects a printer whose attributes, name, host_name, port, printer_uri and spool_dir are already
// filled in. The set stays owned by the printer; attrs only borrows it. The formats argument is
// changed too: the caller's set gains "application/octet-stream".
void add_fixed_printer_attributes(Printer& printer, const std::string& location,
                                  StringSet& formats) {
  ipp_t* attrs = printer.attributes.get();
  std::vector<std::string> icon_uris;
  for (const PrinterIcon& icon : printer_icons())
    icon_uris.push_back(make_uri(printer, "http", icon.path));
  // Filled in a second loop, once icon_uris has stopped growing. A push_back may move the strings,
  // and a pointer taken from a short one before that would no longer be valid.
  std::vector<const char*> icon_values;
  for (const std::string& uri : icon_uris) icon_values.push_back(uri.c_str());
  std::string more_info_uri = make_uri(printer, "http", "/");
  std::string supply_uri = make_uri(printer, "http", "/supplies");
  char uuid[128];
  // CUPS mixes random data into the hash, so a second call for the same printer would give another
  // UUID; it is made once and kept in the set. The result, "urn:uuid:" and 36 characters, fits the
  // buffer easily.
  httpAssembleUUID(printer.host_name.c_str(), printer.port, printer.name.c_str(), 0, uuid,
                   sizeof(uuid));

  if (Verbosity) {
    log_printf("printer-more-info=\"%s\"\n", more_info_uri.c_str());
    log_printf("printer-supply-info-uri=\"%s\"\n", supply_uri.c_str());
    log_printf("printer-uri=\"%s\"\n", printer.printer_uri.c_str());
  }

  // What the spool can hold, and never more than a document may be.
  int k_supported = std::min(spool_capacity_k(printer.spool_dir), MaxJobKOctets);

  // Must come before the loop below, which takes pointers into the set's strings; the set may not
  // change again until they have been added.
  formats.insert("application/octet-stream");
  std::vector<const char*> format_list;
  for (const std::string& format : formats) {
    // With 130 formats the first 100 in the set's order are listed. The set itself keeps them all.
    if (format_list.size() >= kMaxListValues) break;
    format_list.push_back(format.c_str());
  }

  // Read before the drop below, while everything the source declared is still there to be found.
  std::vector<const char*> creation = job_creation_list(attrs);
  // An attribute file may define what the server adds itself; the server's
  // own value wins, so there is never a second copy.
  drop_server_owned_attributes(attrs);

  static const char* const reference_schemes[] = {"file", "ftp", "http"};
  static const char* const which_jobs[] = {"completed",    "not-completed", "aborted",
                                           "all",          "canceled",      "pending",
                                           "pending-held", "processing",    "processing-stopped"};

  // The calls from here on follow the name order of the attributes: this one ends at
  // "printer-geo-location", the next runs from "printer-icons" to "printer-uuid", and the rest
  // start at "reference-uri-schemes-supported".
  add_protocol_attributes(attrs, format_list, creation, k_supported);
  add_identity_attributes(attrs, printer, location, icon_values, more_info_uri, supply_uri, uuid);
  const ipp_tag_t printer_group = IPP_TAG_PRINTER;
  ippAddStrings(attrs, printer_group, IPP_TAG_URISCHEME, "reference-uri-schemes-supported", 3,
                nullptr, reference_schemes);
  // PAMService is process-wide and must be set before the printer is built; null means that no
  // authentication was asked for.
  ippAddString(attrs, printer_group, IPP_TAG_KEYWORD, "uri-authentication-supported", nullptr,
               PAMService ? "basic" : "none");
  // Matches the plain "http" scheme that make_uri is given above.
  ippAddString(attrs, printer_group, IPP_TAG_KEYWORD, "uri-security-supported", nullptr, "none");
  ippAddStrings(attrs, printer_group, IPP_TAG_KEYWORD, "which-jobs-supported", 9, nullptr,
                which_jobs);
  // Gets the whole format set, not the capped list, and the same size limit as
  // "job-k-octets-supported".
  add_everywhere_attributes(attrs, printer.name, formats, k_supported);
}

}  // namespace quillpost
