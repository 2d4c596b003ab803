// The job template rules of job-creating requests.
#include "job_validation.h"

#include <cups/cups.h>
#include <cups/pwg.h>

#include <cstdint>
#include <cstring>
#include <shared_mutex>

#include "document_attributes.h"
#include "job.h"
#include "printer.h"
#include "request_context.h"
#include "server_messages.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

// A media name may arrive as a keyword or as a name, with or without a language. ippGetString
// gives the text for all three tags, so callers compare strings without asking which was sent.
bool is_name_like(ipp_attribute_t* attr) {
  ipp_tag_t tag = ippGetValueTag(attr);
  return tag == IPP_TAG_NAME || tag == IPP_TAG_NAMELANG || tag == IPP_TAG_KEYWORD;
}

bool one_of(ipp_attribute_t* attr, ipp_tag_t tag) {
  return ippGetCount(attr) == 1 && ippGetValueTag(attr) == tag;
}

// Both bounds are included: with 1 and 999, those two values pass while 0 and 1000 fail. The
// caller names the tag because ippGetInteger reads integers and enums alike, and one must not pass
// for the other.
bool one_integer_in(ipp_attribute_t* attr, ipp_tag_t tag, int low, int high) {
  if (!one_of(attr, tag)) return false;
  int value = ippGetInteger(attr, 0);
  return value >= low && value <= high;
}

bool one_name_equal(ipp_attribute_t* attr, const char* expected) {
  if (ippGetCount(attr) != 1 || !is_name_like(attr)) return false;
  const char* value = ippGetString(attr, 0, nullptr);
  return value && !strcmp(value, expected);
}

// Tries the name as sent, then its PWG equivalent: pwgMediaForPPD turns "A4" into
// "iso_a4_210x297mm", which a list of PWG names can hold. A null name, or a printer without
// "media-supported", gives false.
bool printer_supports_media(ipp_t* printer_attrs, const char* name) {
  ipp_attribute_t* supported = find_attribute(printer_attrs, "media-supported", IPP_TAG_ZERO);
  if (!supported || !name) return false;
  if (ippContainsString(supported, name)) return true;
  // A PPD page size name ("A4", "Letter") stands for its PWG media name.
  pwg_media_t* pwg = pwgMediaForPPD(name);
  return pwg && pwg->pwg && ippContainsString(supported, pwg->pwg);
}

bool valid_media(ipp_t* printer_attrs, ipp_attribute_t* attr) {
  return ippGetCount(attr) == 1 && is_name_like(attr) &&
         printer_supports_media(printer_attrs, ippGetString(attr, 0, nullptr));
}

// ippContainsInteger matches a plain integer or a range, so one loop serves fixed and custom
// sizes. A request for 21000 by 29700 matches an entry with just those numbers, or one whose two
// ranges include them. Width is compared with x and height with y, so a turned sheet needs an
// entry of its own.
bool size_supported(ipp_t* printer_attrs, int width, int height) {
  ipp_attribute_t* sizes = find_attribute(printer_attrs, "media-size-supported", IPP_TAG_ZERO);
  for (int i = 0; sizes && i < ippGetCount(sizes); ++i) {
    ipp_t* size = ippGetCollection(sizes, i);
    if (!size) continue;
    ipp_attribute_t* x = find_attribute(size, "x-dimension", IPP_TAG_ZERO);
    ipp_attribute_t* y = find_attribute(size, "y-dimension", IPP_TAG_ZERO);
    if (x && y && ippContainsInteger(x, width) && ippContainsInteger(y, height)) return true;
  }
  return false;
}

// Judges the collection by its size name if it has one, else by its size, else by its tag and
// count alone.
bool valid_media_col(ipp_t* printer_attrs, ipp_attribute_t* attr) {
  bool valid = one_of(attr, IPP_TAG_BEGIN_COLLECTION);
  ipp_t* col = ippGetCollection(attr, 0);
  if (!col) return false;

  // The name settles the answer, and a "media-size" beside it is not looked at. Unlike for
  // "media", a PPD name is not translated here.
  if (ipp_attribute_t* name = find_attribute(col, "media-size-name", IPP_TAG_ZERO)) {
    ipp_attribute_t* supported = find_attribute(printer_attrs, "media-supported", IPP_TAG_ZERO);
    const char* value = ippGetString(name, 0, nullptr);
    return valid && ippGetCount(name) == 1 && is_name_like(name) && supported && value &&
           ippContainsString(supported, value);
  }
  if (ipp_attribute_t* size_attr = find_attribute(col, "media-size", IPP_TAG_ZERO)) {
    if (ippGetCount(size_attr) != 1) return false;
    ipp_t* size = ippGetCollection(size_attr, 0);
    if (!size) return false;
    ipp_attribute_t* x = find_attribute(size, "x-dimension", IPP_TAG_ZERO);
    ipp_attribute_t* y = find_attribute(size, "y-dimension", IPP_TAG_ZERO);
    // Both dimensions must be single integers before they are read; a range from the client names
    // no one size and is refused.
    if (!x || !y || !one_of(x, IPP_TAG_INTEGER) || !one_of(y, IPP_TAG_INTEGER)) return false;
    return valid && size_supported(printer_attrs, ippGetInteger(x, 0), ippGetInteger(y, 0));
  }
  return valid;
}

// Units take part in the comparison and nothing is converted, so 300 by 300 dots per inch does not
// match an entry in dots per centimetre. A printer that lists no resolutions refuses the
// attribute.
bool valid_resolution(ipp_t* printer_attrs, ipp_attribute_t* attr) {
  if (!one_of(attr, IPP_TAG_RESOLUTION)) return false;
  ipp_attribute_t* supported =
      find_attribute(printer_attrs, "printer-resolution-supported", IPP_TAG_RESOLUTION);
  if (!supported) return false;
  ipp_res_t units;
  int yres;
  int xres = ippGetResolution(attr, 0, &yres, &units);
  for (int i = 0; i < ippGetCount(supported); ++i) {
    ipp_res_t supported_units;
    int supported_y;
    int supported_x = ippGetResolution(supported, i, &supported_y, &supported_units);
    if (supported_units == units && supported_x == xres && supported_y == yres) return true;
  }
  return false;
}

bool valid_sides(ipp_t* printer_attrs, ipp_attribute_t* attr) {
  if (!one_of(attr, IPP_TAG_KEYWORD)) return false;
  const char* value = ippGetString(attr, 0, nullptr);
  if (!value) return false;
  // With a list the printer decides; without one, only "one-sided" passes.
  if (ipp_attribute_t* supported = find_attribute(printer_attrs, "sides-supported", IPP_TAG_ZERO))
    return ippContainsString(supported, value);
  return !strcmp(value, "one-sided");
}

bool valid_page_ranges(ipp_attribute_t* attr) { return ippGetValueTag(attr) == IPP_TAG_RANGE; }

// One row of the rule table: the attribute and whether its value passes.
struct JobAttributeRule {
  const char* name;
  // Called only when the request has the attribute, with the printer's lock held shared, so it may
  // read printer_attrs but must not change them. Null hands the row to check_job_name.
  bool (*accepts)(ipp_t* printer_attrs, ipp_attribute_t* attr);
};

constexpr JobAttributeRule kRules[] = {
    {"copies",
     [](ipp_t*, ipp_attribute_t* a) { return one_integer_in(a, IPP_TAG_INTEGER, 1, 999); }},
    {"ipp-attribute-fidelity",
     [](ipp_t*, ipp_attribute_t* a) { return one_of(a, IPP_TAG_BOOLEAN); }},
    {"job-hold-until", [](ipp_t*, ipp_attribute_t* a) { return one_name_equal(a, "no-hold"); }},
    {"job-impressions",
     [](ipp_t*, ipp_attribute_t* a) { return one_integer_in(a, IPP_TAG_INTEGER, 0, INT32_MAX); }},
    {"job-name", nullptr},  // check_job_name
    {"job-priority",
     [](ipp_t*, ipp_attribute_t* a) { return one_integer_in(a, IPP_TAG_INTEGER, 1, 100); }},
    {"job-sheets", [](ipp_t*, ipp_attribute_t* a) { return one_name_equal(a, "none"); }},
    {"media", valid_media},
    {"media-col", valid_media_col},
    {"multiple-document-handling",
     [](ipp_t*, ipp_attribute_t* a) {
       if (!one_of(a, IPP_TAG_KEYWORD)) return false;
       const char* value = ippGetString(a, 0, nullptr);
       return value && (!strcmp(value, "separate-documents-uncollated-copies") ||
                        !strcmp(value, "separate-documents-collated-copies"));
     }},
    {"orientation-requested",
     [](ipp_t*, ipp_attribute_t* a) { return one_integer_in(a, IPP_TAG_ENUM, 3, 6); }},
    {"page-ranges", [](ipp_t*, ipp_attribute_t* a) { return valid_page_ranges(a); }},
    {"print-quality",
     [](ipp_t*, ipp_attribute_t* a) { return one_integer_in(a, IPP_TAG_ENUM, 3, 5); }},
    {"printer-resolution", valid_resolution},
    {"sides", valid_sides},
};

// "job-name" is checked, then always moved into (or added to) the job group
// so that create_job copies it.
bool check_job_name(RequestContext& context) {
  ipp_t* request = context.request.get();
  ipp_attribute_t* attr = find_attribute(request, "job-name", IPP_TAG_ZERO);
  if (!attr) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, "Untitled");
    return true;
  }
  // A keyword does not pass as a job name, so is_name_like would be too wide here.
  ipp_tag_t tag = ippGetValueTag(attr);
  bool valid = ippGetCount(attr) == 1 && (tag == IPP_TAG_NAME || tag == IPP_TAG_NAMELANG);
  if (!valid) respond_unsupported(context, attr);
  ippSetGroupTag(request, &attr, IPP_TAG_JOB);
  return valid;
}

// Adds the values of `attr` to `values`, and those of the members of its
// collections, however deep; false once the total passes the limit.
bool count_values(ipp_attribute_t* attr, size_t& values) {
  int count = ippGetCount(attr);
  // A collection counts as a value itself, besides its members: one "media-col" holding a
  // "media-size" with two dimensions adds 1 + 1 + 2 = 4. The total is shared by the whole
  // recursion and tested before going deeper, which ends the walk of a large request early.
  values += static_cast<size_t>(count);
  if (values > kMaxJobAttributeValues) return false;
  if (ippGetValueTag(attr) != IPP_TAG_BEGIN_COLLECTION) return true;
  for (int i = 0; i < count; ++i) {
    ipp_t* collection = ippGetCollection(attr, i);
    // The request belongs to this connection, so the cursors may be used.
    for (ipp_attribute_t* member = ippFirstAttribute(collection); member;
         member = ippNextAttribute(collection))
      if (!count_values(member, values)) return false;
  }
  return true;
}

}  // namespace

bool job_attributes_within_limits(RequestContext& context) {
  ipp_t* request = context.request.get();
  size_t values = 0;
  size_t octets = 0;
  bool within = true;
  for (ipp_attribute_t* attr = ippFirstAttribute(request); attr && within;
       attr = ippNextAttribute(request)) {
    if (ippGetGroupTag(attr) != IPP_TAG_JOB) continue;
    within = count_values(attr, values);
    // Leaves before the values are turned into text, so an attribute with too many of them costs
    // no formatting.
    if (!within) break;
    // As text the values take about what they take in the message; null
    // buffer: only the length is wanted.
    const char* name = ippGetName(attr);
    octets += (name ? strlen(name) : 0) + ippAttributeString(attr, nullptr, 0);
    // The limit itself still passes: 64 * 1024 is 65536 octets, so 65537 is the first total
    // refused. "copies" with the value 2 adds 6 + 1 = 7 to it.
    within = octets <= kMaxJobAttributeKOctets * 1024;
  }
  if (!within)
    respond_ipp(context, IPP_STATUS_ERROR_REQUEST_ENTITY, messages::kTooManyJobAttributes,
                static_cast<int>(kMaxJobAttributeValues),
                static_cast<int>(kMaxJobAttributeKOctets));
  return within;
}

bool valid_job_attributes(RequestContext& context) {
  if (!job_attributes_within_limits(context)) return false;
  // Kept rather than returned, so that a bad document attribute does not hide bad job attributes.
  // Only the limits above end the checks early.
  bool valid = valid_doc_attributes(context);
  ipp_t* request = context.request.get();
  {
    // Locked only after valid_doc_attributes, which may wait for the request's body; holding the
    // lock through that would make writers of the printer's attributes wait for a client.
    std::shared_lock guard(context.printer->lock);
    ipp_t* printer_attrs = context.printer->attributes.get();
    for (const JobAttributeRule& rule : kRules) {
      // Runs even when the request has no "job-name", since check_job_name then adds one; the
      // other rules are skipped for an absent attribute.
      if (!rule.accepts) {
        if (!check_job_name(context)) valid = false;
        continue;
      }
      ipp_attribute_t* attr = find_attribute(request, rule.name, IPP_TAG_ZERO);
      if (attr && !rule.accepts(printer_attrs, attr)) {
        respond_unsupported(context, attr);
        valid = false;
      }
    }
  }
  return valid;
}

}  // namespace quillpost
