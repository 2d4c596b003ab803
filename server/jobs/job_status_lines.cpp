// Reading a print command's status lines.
#include "job_status_lines.h"

#include <cups/cups.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "cups_ptr.h"
#include "encoded_attributes.h"
#include "job.h"
#include "printer.h"
#include "server_log.h"
#include "server_settings.h"
#include "shared_ipp.h"
#include "utf8_text.h"

namespace quillpost {
namespace {

// Printer attributes a command may replace with an ATTR: line.
bool is_printer_update(const char* name) {
  // Only "marker-" is matched as a prefix; the other names must match in full.
  return !strncmp(name, "marker-", 7) || !strcmp(name, "printer-alert") ||
         !strcmp(name, "printer-alert-description") || !strcmp(name, "printer-supply") ||
         !strcmp(name, "printer-supply-description");
}

// A count from an ATTR: line: leading digits like atoi, but held within
// 0..INT_MAX (the range of the IPP attributes it feeds) instead of wrapping.
int impression_count(const char* value) {
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left from
  // earlier would turn "5" into INT_MAX.
  errno = 0;
  long long count = strtoll(value, nullptr, 10);
  // Tested before ERANGE, so a number too far below zero also gives 0 and not INT_MAX.
  if (count < 0) return 0;
  if (count > INT_MAX || errno == ERANGE) return INT_MAX;
  return static_cast<int>(count);
}

// Applies the line's name=value pairs one by one. The lock is taken anew for each, so a reader may
// see one pair applied before the next.
void handle_attr_line(Job& job, const char* text) {
  OptionList options;
  options.parse(text);
  Printer& printer = *job.printer;
  for (const cups_option_t& option : options) {
    const char* name = option.name;
    const char* value = option.value;
    if (!strcmp(name, "job-impressions")) {
      std::unique_lock guard(printer.lock);
      job.impressions = impression_count(value);
    } else if (!strcmp(name, "job-impressions-completed")) {
      std::unique_lock guard(printer.lock);
      job.impressions_completed = impression_count(value);
    } else if (is_printer_update(name)) {
      std::unique_lock guard(printer.lock);
      ipp_t* attrs = attributes_to_change(printer);
      if (!attrs) continue;
      // cupsEncodeOption adds an attribute and does not replace one, so the old one is deleted
      // first to avoid two of the same name.
      if (ipp_attribute_t* old = find_attribute(attrs, name, IPP_TAG_ZERO))
        ippDeleteAttribute(attrs, old);
      cupsEncodeOption(attrs, IPP_TAG_PRINTER, name, value);
    } else {
      log_printf("[Job %d] Ignoring update of attribute \"%s\" with value \"%s\".\n", job.id, name,
                 value);
    }
  }
}

// Returns the table index, which is also the reason's bit number, or -1. Comparing lengths first
// keeps a mere prefix such as "media" from matching "media-empty".
int reason_index(const char* keyword, size_t length) {
  for (int i = 0; i < kPrinterReasonCount; ++i)
    if (strlen(kPrinterReasons[i].keyword) == length &&
        !strncmp(kPrinterReasons[i].keyword, keyword, length))
      return i;
  return -1;
}

// A leading sign counts for the whole list: "+a,b" adds both reasons and "-a,b" removes both,
// while a list without a sign replaces the whole set, so an empty one clears it.
void handle_state_line(Job& job, const char* text) {
  text += strspn(text, " \t");
  Printer& printer = *job.printer;
  // Held from loading the bits to storing them, so a change made under the lock by another thread,
  // as in wait_for_media, is not overwritten with older bits.
  std::unique_lock guard(printer.lock);
  bool relative = *text == '+' || *text == '-';
  bool remove = *text == '-';
  if (relative) ++text;
  uint32_t bits = relative ? printer.reason_bits.load() : 0;
  while (*text) {
    size_t length = strcspn(text, ",");
    std::string keyword(text, length);
    // The severity is cut off, so "media-empty-warning" and "media-empty" reach the same bit.
    size_t cut = keyword.find("-error");
    if (cut == std::string::npos) cut = keyword.find("-report");
    if (cut == std::string::npos) cut = keyword.find("-warning");
    if (cut != std::string::npos) keyword.resize(cut);
    int index = reason_index(keyword.c_str(), keyword.size());
    // An unknown keyword is skipped and the rest of the list still counts.
    if (index >= 0) {
      if (remove)
        bits &= ~(1u << index);
      else
        bits |= 1u << index;
    }
    text += length;
    if (*text == ',') ++text;
  }
  printer.reason_bits = bits;
}

}  // namespace

void handle_status_line(Job& job, const char* raw_line) {
  // The command's bytes become IPP text and log lines: valid UTF-8 without
  // control characters, whatever the command wrote.
  std::string text = sanitized_text(raw_line);
  const char* line = text.c_str();
  // The verbosity needed to log the line; ATTR:, STATE: and lines without a known prefix keep 3.
  int level = 3;
  if (!strncmp(line, "ATTR:", 5)) {
    handle_attr_line(job, line + 5);
  } else if (!strncmp(line, "DEBUG:", 6)) {
    level = 2;
  } else if (!strncmp(line, "ERROR:", 6)) {
    level = 0;
    std::unique_lock guard(job.printer->lock);
    job.message = line + 6;
    // Makes the error stick: a later INFO: line no longer replaces the message, but a later ERROR:
    // line does.
    job.message_level = JobMessageLevel::kError;
  } else if (!strncmp(line, "INFO:", 5)) {
    level = 1;
    std::unique_lock guard(job.printer->lock);
    if (job.message_level != JobMessageLevel::kError) {
      job.message = line + 5;
      job.message_level = JobMessageLevel::kInfo;
    }
  } else if (!strncmp(line, "STATE:", 6)) {
    handle_state_line(job, line + 6);
  }
  if (Verbosity >= level) log_printf("[Job %d] Command - %s\n", job.id, line);
}

// Pieces may end anywhere in a line, so the unfinished part waits in line_: "INF" followed by "O:
// ok\n" is handled once, as "INFO: ok".
void StatusLineReader::feed(const char* data, size_t length) {
  while (length > 0) {
    const char* newline = static_cast<const char*>(memchr(data, '\n', length));
    size_t piece = newline ? static_cast<size_t>(newline - data) : length;
    if (!discarding_) {
      line_.append(data, piece);
      if (line_.size() > kBufferSize - 1) {
        // Longer than the buffer: not a line of the protocol.
        line_.clear();
        // Stays set until the next newline, even across calls, so the tail of an overlong line is
        // not taken for a line of its own.
        discarding_ = true;
      }
    }
    if (!newline) return;
    if (!discarding_) handle_status_line(job_, line_.c_str());
    line_.clear();
    discarding_ = false;
    data += piece + 1;
    length -= piece + 1;
  }
}

// Handles a last line that ended without a newline, unless it was being discarded, and leaves the
// reader empty.
void StatusLineReader::finish() {
  if (!discarding_ && !line_.empty()) handle_status_line(job_, line_.c_str());
  line_.clear();
  discarding_ = false;
}

}  // namespace quillpost
