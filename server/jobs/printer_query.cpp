// Get-Printer-Attributes: the printer's attribute set plus the values
// computed at the time of the request.
#include "printer_query.h"

#include <cstdio>
#include <shared_mutex>
#include <string>
#include <vector>

#include "encoded_attributes.h"
#include "job.h"
#include "printer.h"
#include "request_context.h"
#include "server_clock.h"
#include "server_settings.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

// A null array means the answer is not limited to chosen names, so everything is wanted.
bool wanted(cups_array_t* requested, const char* name) {
  return !requested || cupsArrayFind(requested, const_cast<char*>(name));
}

const char* state_message(int state) {
  switch (state) {
    case IPP_PSTATE_IDLE:
      return "Idle.";
    case IPP_PSTATE_PROCESSING:
      return "Printing.";
    default:
      return "Stopped.";
  }
}

// The severity follows the printer's state, not the reason: the same bit gives
// "marker-waste-almost-full-report" when idle, "-warning" while printing and "-error" in any other
// state.
const char* reason_suffix(int state) {
  switch (state) {
    case IPP_PSTATE_IDLE:
      return "report";
    case IPP_PSTATE_PROCESSING:
      return "warning";
    default:
      return "error";
  }
}

}  // namespace

void ipp_get_printer_attributes(RequestContext& context) {
  CupsArrayPtr requested;
  if (!requested_attributes(context, requested)) return;
  cups_array_t* ra = requested.get();
  respond_ipp(context, IPP_STATUS_OK, nullptr);

  Printer& printer = *context.printer;
  ipp_t* response = context.response.get();
  // Held to the end of the function, because the change times and active_job are read below as
  // well as the attribute set.
  std::shared_lock guard(printer.lock);

  // The whole set goes out as bytes encoded once; a choice of attributes,
  // or a debug dump of the answer, gets a full copy. Neither lets a later
  // change of the printer's attributes reach a response being sent.
  std::shared_ptr<const std::string> encoded;
  if (!ra && Verbosity < 2) encoded = encoded_printer_attributes(printer);
  if (encoded) {
    context.printer_group_bytes = std::move(encoded);
    // ippLength includes the one-byte end-of-attributes tag, so this is the offset of that tag,
    // where the next group would start. It must be taken before the computed attributes below are
    // added, as they make the response longer.
    context.printer_group_at = ippLength(response) - 1;
  } else {
    AttributeFilter filter{ra, IPP_TAG_ZERO};
    copy_attributes(response, printer.attributes.get(), filter_cb_adapter, &filter);
  }

  time_t now = current_time();
  // Loaded once, so that "printer-state", its message and the suffix of its reasons agree within
  // one answer even if the state changes meanwhile.
  int state = printer.state.load();
  uint32_t bits = printer.reason_bits.load();
  const ipp_tag_t group = IPP_TAG_PRINTER;

  if (wanted(ra, "printer-config-change-date-time"))
    ippAddDate(response, group, "printer-config-change-date-time",
               ippTimeToDate(printer.config_changed_at));
  // The "-time" attributes count seconds from started_at, on the same scale as "printer-up-time":
  // a change 90 seconds after the start is reported as 90.
  if (wanted(ra, "printer-config-change-time"))
    ippAddInteger(response, group, IPP_TAG_INTEGER, "printer-config-change-time",
                  static_cast<int>(printer.config_changed_at - printer.started_at));
  if (wanted(ra, "printer-current-time"))
    ippAddDate(response, group, "printer-current-time", ippTimeToDate(now));
  if (wanted(ra, "printer-state"))
    ippAddInteger(response, group, IPP_TAG_ENUM, "printer-state", state);
  if (wanted(ra, "printer-state-change-date-time"))
    ippAddDate(response, group, "printer-state-change-date-time",
               ippTimeToDate(printer.state_changed_at));
  if (wanted(ra, "printer-state-change-time"))
    ippAddInteger(response, group, IPP_TAG_INTEGER, "printer-state-change-time",
                  static_cast<int>(printer.state_changed_at - printer.started_at));
  if (wanted(ra, "printer-state-message"))
    ippAddString(response, group, IPP_TAG_TEXT, "printer-state-message", nullptr,
                 state_message(state));
  if (wanted(ra, "printer-state-reasons")) {
    // With no bit set the attribute is still sent, with the single keyword "none".
    if (!bits) {
      ippAddString(response, group, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr, "none");
    } else {
      std::vector<std::string> reasons;
      for (int bit = 0; bit < kPrinterReasonCount; ++bit) {
        if (!(bits & (1u << bit))) continue;
        // Whole keywords: "marker-waste-almost-full-warning" is longer than a
        // 32-byte buffer would hold.
        reasons.push_back(std::string(kPrinterReasons[bit].keyword) + "-" + reason_suffix(state));
      }
      // The pointers are gathered only once `reasons` is complete: a push_back that makes the
      // vector grow moves its strings, and a pointer taken earlier could dangle.
      std::vector<const char*> values;
      for (const auto& r : reasons) values.push_back(r.c_str());
      ippAddStrings(response, group, IPP_TAG_KEYWORD, "printer-state-reasons",
                    static_cast<int>(values.size()), nullptr, values.data());
    }
  }
  if (wanted(ra, "printer-up-time"))
    ippAddInteger(response, group, IPP_TAG_INTEGER, "printer-up-time",
                  static_cast<int>(now - printer.started_at));
  // There is at most one active job, so the count is 0 or 1. States below canceled are the
  // unfinished ones: pending, held, processing and stopped.
  if (wanted(ra, "queued-job-count"))
    ippAddInteger(response, group, IPP_TAG_INTEGER, "queued-job-count",
                  printer.active_job && printer.active_job->state < IPP_JSTATE_CANCELED ? 1 : 0);
}

}  // namespace quillpost
