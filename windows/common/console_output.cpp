#include "console_output.h"

#include <cstdio>
#include <cwchar>

namespace quillpost::wintools {

// fputws holds the stream's lock for the whole text, so one call is one
// unbroken write even with reporter threads printing at the same time.
void ConsoleOutput::WriteOut(const WString& text) {
  std::fputws(text.c_str(), stdout);
  std::fflush(stdout);
}

void ConsoleOutput::WriteErr(const WString& text) {
  std::fputws(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace quillpost::wintools
