// Small helpers shared by the capability-source tests.
#pragma once

#include <cups/ipp.h>

#include <string>
#include <vector>

namespace quillpost::test {

// Where the fixture files live.
std::string Fixture(const std::string& relative);

// The attribute's values as libcups prints them ("1-999", "600dpi",
// "{media-size={...} ...}"), or "<absent>".
std::string ValueOf(ipp_t* attrs, const char* name);
int CountOf(ipp_t* attrs, const char* name);
std::vector<std::string> NamesOf(ipp_t* attrs);

// Collects what is written to file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Stops capturing and returns the text.
  std::string Finish();

 private:
  int saved_fd_ = -1;
  int file_fd_ = -1;
};

}  // namespace quillpost::test
