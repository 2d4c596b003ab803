// The status, media and supplies pages. Each answers 200 with a whole HTML
// page and gives 1 to keep the connection, or 0 when the response head could
// not be written. The media and supplies forms change the printer's
// attributes and state reasons, which IPP queries then report.
#pragma once

#include <cups/cups.h>

namespace quillpost {

struct Client;

// A libcups option list that frees itself.
class OptionList {
 public:
  OptionList() = default;
  OptionList(const OptionList&) = delete;
  OptionList& operator=(const OptionList&) = delete;
  ~OptionList() { cupsFreeOptions(count_, options_); }

  int count() const { return count_; }
  // The value of `name`, or null.
  const char* get(const char* name) const { return cupsGetOption(name, count_, options_); }
  // Adds or replaces `name`.
  void add(const char* name, const char* value) {
    count_ = cupsAddOption(name, value, count_, &options_);
  }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// Splits the client's query into name=value pairs separated by "&", taken
// as they stand (no URL decoding); a later name replaces an earlier one and
// text without "=" ends the list. Returns the number of options.
int parse_form_query(Client& client, OptionList& options);

int show_status(Client& client);
int media_page(Client& client);
int show_supplies(Client& client);

}  // namespace quillpost
