// The one printer of the server: identity, URIs, listeners, the attribute
// set that queries report, its state, and the job list.
#pragma once

#include <cups/ipp.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cups_ptr.h"
#include "string_set.h"
#include "unique_fd.h"

namespace quillpost {

// The printer keeps its jobs without knowing them: jobs are a layer above
// it (job.h), and a shared_ptr deletes through the type it was made with.
struct Job;
using JobPtr = std::shared_ptr<Job>;

// How long a job made by Create-Job waits for its document before it is
// aborted, in seconds ("multiple-operation-time-out", action "abort-job").
inline constexpr int kMultipleOperationTimeout = 60;

// Bits of Printer::reason_bits with their "printer-state-reasons" keyword and
// the label the status page shows.
struct PrinterReason {
  const char* keyword;
  const char* label;
};
inline constexpr PrinterReason kPrinterReasons[] = {
    {"other", "Other"},
    {"cover-open", "Cover Open"},
    {"input-tray-missing", "Input Tray Missing"},
    {"marker-supply-empty", "Marker Supply Empty"},
    {"marker-supply-low", "Marker Supply Low"},
    {"marker-waste-almost-full", "Marker Waste Almost Full"},
    {"marker-waste-full", "Marker Waste Full"},
    {"media-empty", "Media Empty"},
    {"media-jam", "Media Jam"},
    {"media-low", "Media Low"},
    {"media-needed", "Media Needed"},
    {"moving-to-paused", "Moving to Paused"},
    {"paused", "Paused"},
    {"spool-area-full", "Spool Area Full"},
    {"toner-empty", "Toner Empty"},
    {"toner-low", "Toner Low"},
};
inline constexpr int kPrinterReasonCount = sizeof(kPrinterReasons) / sizeof(kPrinterReasons[0]);

// The bit of Printer::reason_bits for a keyword of the table, found at
// compile time so the numbers live only in the table.
consteval uint32_t reason_mask(std::string_view keyword) {
  for (int index = 0; index < kPrinterReasonCount; ++index)
    if (keyword == kPrinterReasons[index].keyword) return 1u << index;
  throw "unknown printer-state-reasons keyword";
}

struct Printer {
  Printer() = default;
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Owned here; closed early by the orderly stop, else with the printer.
  platform::UniqueFd listener_v4;
  platform::UniqueFd listener_v6;
  // The texts, port, URIs and forms flag never change after creation and are
  // read without the lock. An empty optional text means none.
  std::string name;
  std::string icon_path;
  std::string spool_dir;
  std::string host_name;
  std::string printer_uri;
  std::string device_uri;
  std::string output_format;
  std::string ppd_path;
  std::string print_command;
  int port = 0;
  int forms_enabled = 1;
  size_t printer_uri_len = 0;
  IppPtr attributes;  // guarded by lock; may be null when the source gave none
  // The set as answers encode it (encoded_attributes.h): guarded by
  // `encoded_lock`, which is taken with `lock` held; changes of `attributes`
  // after start-up go through attributes_to_change, which drops it.
  std::mutex encoded_lock;
  std::shared_ptr<const std::string> encoded_attributes;
  bool encoded_attributes_valid = false;
  time_t started_at = 0;
  time_t config_changed_at = 0;
  std::atomic<int> state{IPP_PSTATE_IDLE};  // changed under lock (write)
  std::atomic<uint32_t> reason_bits{0};     // changed under lock (write)
  time_t state_changed_at = 0;              // guarded by lock
  std::vector<JobPtr> jobs;                 // guarded by lock; newest first
  Job* active_job = nullptr;                // guarded by lock; one of `jobs`
  int next_job_id = 1;                      // guarded by lock
  // Set by the orderly stop: no print command starts any more. Guarded by
  // lock.
  bool stopping = false;
  mutable std::shared_mutex lock;
};

using PrinterPtr = std::unique_ptr<Printer>;

// Start-up settings that printer creation uses.
struct PrinterSettings {
  std::string name;
  std::string location;
  std::string icon_path;
  std::string spool_dir;
  std::string host_name;  // empty: the system host name
  int port = 0;
  std::string device_uri;
  std::string output_format;
  std::string ppd_path;
  std::string print_command;
  bool web_forms = true;
};

// Builds the printer from the settings and the capability source's attribute
// set (which may be null), opens both listeners and adds the fixed
// attributes. `formats` gains "application/octet-stream". Returns null after
// printing the reason when a listener cannot be opened.
PrinterPtr create_printer(const PrinterSettings& settings, StringSet& formats, IppPtr attributes);

// Adds the attributes every printer of this server has, after the capability
// source's ones. Used by create_printer once the URIs are known.
void add_fixed_printer_attributes(Printer& printer, const std::string& location,
                                  StringSet& formats);

// Closes the listeners and frees the printer and what it owns.
void delete_printer(PrinterPtr printer);

}  // namespace quillpost
