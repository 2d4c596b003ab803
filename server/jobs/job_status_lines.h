// The status protocol of a print command's standard error: one message per
// line, "ATTR:", "STATE:", "ERROR:", "INFO:", "DEBUG:" or anything else.
#pragma once

#include <cstddef>
#include <string>

namespace quillpost {

struct Job;

// Handles one complete line (without its newline): updates the job's
// message and impressions, the printer's marker and supply attributes and
// its state reasons, and logs the line when Verbosity reaches its level.
// The line is made valid UTF-8 without control characters first.
void handle_status_line(Job& job, const char* line);

// Splits what the command writes into lines and hands each to
// handle_status_line. A line longer than the 2047-byte buffer is dropped
// whole and reading goes on with the next one.
class StatusLineReader {
 public:
  static constexpr size_t kBufferSize = 2048;

  explicit StatusLineReader(Job& job) : job_(job) {}
  void feed(const char* data, size_t length);
  // Handles a last line that had no newline.
  void finish();

 private:
  Job& job_;
  std::string line_;
  bool discarding_ = false;
};

}  // namespace quillpost
