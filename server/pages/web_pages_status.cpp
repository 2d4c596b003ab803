// The status page: printer state, state reasons and the job history.
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "html_output.h"
#include "job.h"
#include "printer.h"
#include "web_pages.h"

namespace quillpost {
namespace {

// One row of the job table, copied out under the printer's lock so the page
// is written without holding it.
struct JobRow {
  int id;
  std::string name;
  std::string owner;
  std::string status;
};

// Time of day in the locale's form, such as 14:05:09. When strftime returns 0 the buffer's
// contents are undefined, so it is emptied before it becomes a string.
std::string local_time(time_t when) {
  struct tm parts;
  char text[64];
  localtime_r(&when, &parts);
  if (strftime(text, sizeof(text), "%X", &parts) == 0) text[0] = '\0';
  return text;
}

// Picks the time that belongs to the state: a held job shows when it was created, a stopped one
// when processing began. It reads the job's fields directly, so call it with the printer's lock
// held, as job_rows does.
std::string job_status_text(const Job& job) {
  const char* event;
  time_t when;
  switch (job.state) {
    case IPP_JSTATE_PENDING:
    case IPP_JSTATE_HELD:
      event = "Queued";
      when = job.created_time;
      break;
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:
      event = "Started";
      when = job.processing_time;
      break;
    case IPP_JSTATE_CANCELED:
      event = "Canceled";
      when = job.completed_time;
      break;
    case IPP_JSTATE_ABORTED:
      event = "Aborted";
      when = job.completed_time;
      break;
    // Completed jobs land here, as would a state not listed above.
    default:
      event = "Completed";
      when = job.completed_time;
      break;
  }
  return std::string(event) + " at " + local_time(when);
}

// Takes the lock itself, so the caller must not hold it.
std::vector<JobRow> job_rows(Printer& printer) {
  std::vector<JobRow> rows;
  std::shared_lock guard(printer.lock);
  rows.reserve(printer.jobs.size());
  for (const JobPtr& job : printer.jobs)
    rows.push_back({job->id, job->name, job->user_name, job_status_text(*job)});
  return rows;
}

}  // namespace

void status_page(PageRequest& page) {
  static const char* const state_colors[] = {"#0C0", "#EE0", "#C00"};
  Printer& printer = *page.printer;

  // Loaded once, without the lock, so the refresh time, colour and wording below agree with one
  // another even if the printer changes state meanwhile.
  int state = printer.state.load();
  uint32_t reasons = printer.reason_bits.load();
  std::vector<JobRow> rows = job_rows(printer);

  html_header(page, printer.name.c_str(), state == IPP_PSTATE_PROCESSING ? 5 : 15);
  // Idle, processing and stopped are 3, 4 and 5 and give 0, 1 and 2. A value outside that range
  // takes the last colour, matching the "Stopped" wording below.
  int color_index = state - IPP_PSTATE_IDLE;
  if (color_index < 0 || color_index > 2) color_index = 2;
  html_printf(page,
              "<h1><img style=\"background: %s; border-radius: 10px; float: left; margin-right: "
              "10px; padding: 10px;\" src=\"/icon.png\" width=\"64\" height=\"64\">%s Jobs</h1>\n",
              state_colors[color_index], printer.name.c_str());

  const char* state_word = state == IPP_PSTATE_IDLE         ? "Idle"
                           : state == IPP_PSTATE_PROCESSING ? "Printing"
                                                            : "Stopped";
  html_printf(page, "<p>%s, %d job(s).", state_word, static_cast<int>(rows.size()));
  // Bit n stands for entry n of kPrinterReasons: a mask of 5 prints the labels of entries 0 and 2.
  for (int bit = 0; bit < kPrinterReasonCount; ++bit)
    if (reasons & (1u << bit))
      html_printf(page, "\n<br>&nbsp;&nbsp;&nbsp;&nbsp;%s", kPrinterReasons[bit].label);
  html_printf(page, "</p>\n");

  if (!rows.empty()) {
    html_printf(page,
                "<table class=\"striped\" summary=\"Jobs\"><thead><tr><th>Job #</th><th>Name</th>"
                "<th>Owner</th><th>Status</th></tr></thead><tbody>\n");
    for (const JobRow& row : rows)
      html_printf(page, "<tr><td>%d</td><td>%s</td><td>%s</td><td>%s</td></tr>\n", row.id,
                  row.name.c_str(), row.owner.c_str(), row.status.c_str());
    html_printf(page, "</tbody></table>\n");
  }

  html_footer(page);
}

}  // namespace quillpost
