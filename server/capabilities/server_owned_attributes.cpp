/*
 * Tells which attributes printer creation supplies itself and strips those from a capability
 * source's set. The lookup is a binary search over a sorted compile-time table, and the stripping
 * walks the set with that same lookup. Names must match exactly, letter case included. No state is
 * kept between calls; the caller's set is changed in place.
 */
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "capability_sources.h"

namespace quillpost {
namespace {

// Every attribute printer creation adds to a capability source's set, in
// byte-wise order. "compression-supported" is not here: a source that has
// one keeps it and printer creation adds none.
constexpr std::array<std::string_view, 42> kServerFixedNames = {
    "charset-configured",
    "charset-supported",
    "document-format-default",
    "document-format-supported",
    "generated-natural-language-supported",
    "identify-actions-default",
    "identify-actions-supported",
    "ipp-features-supported",
    "ipp-versions-supported",
    "job-creation-attributes-supported",
    "job-ids-supported",
    "job-k-octets-supported",
    "job-priority-default",
    "job-priority-supported",
    "job-sheets-default",
    "job-sheets-supported",
    "media-col-supported",
    "multiple-document-handling-supported",
    "multiple-document-jobs-supported",
    "multiple-operation-time-out",
    "multiple-operation-time-out-action",
    "natural-language-configured",
    "operations-supported",
    "pdl-override-supported",
    "preferred-attributes-supported",
    "printer-geo-location",
    "printer-get-attributes-supported",
    "printer-icons",
    "printer-info",
    "printer-is-accepting-jobs",
    "printer-location",
    "printer-more-info",
    "printer-name",
    "printer-organization",
    "printer-organizational-unit",
    "printer-supply-info-uri",
    "printer-uri-supported",
    "printer-uuid",
    "reference-uri-schemes-supported",
    "uri-authentication-supported",
    "uri-security-supported",
    "which-jobs-supported",
};

// The binary search needs this order. An array size above the number of names would leave empty
// names at the end, which fail the check too.
static_assert(std::is_sorted(kServerFixedNames.begin(), kServerFixedNames.end()));

}  // namespace

// The null test comes first because a string_view cannot be built from a null pointer. libcups
// gives a null name for group separators.
bool is_server_fixed_attribute(const char* name) {
  return name && std::binary_search(kServerFixedNames.begin(), kServerFixedNames.end(),
                                    std::string_view(name));
}

void drop_server_owned_attributes(ipp_t* attrs) {
  if (!attrs) return;
  // The walk's position lives inside the set itself, so matches are gathered first and deleted
  // only when the walk is over.
  std::vector<ipp_attribute_t*> doomed;
  for (ipp_attribute_t* attr = ippFirstAttribute(attrs); attr; attr = ippNextAttribute(attrs)) {
    if (is_server_fixed_attribute(ippGetName(attr))) doomed.push_back(attr);
  }
  for (ipp_attribute_t* attr : doomed) ippDeleteAttribute(attrs, attr);
}

}  // namespace quillpost
