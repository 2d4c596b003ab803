// Where a tool's texts go: standard output and standard error.
#pragma once

#include "wide_text.h"

namespace quillpost::wintools {

class ToolOutput {
 public:
  virtual ~ToolOutput() = default;
  // Writes `text` to standard output in a single call and flushes it, so
  // texts written from several threads never mix. Safe from any thread.
  virtual void WriteOut(const WString& text) = 0;
  // Writes `text` to standard error in a single call.
  virtual void WriteErr(const WString& text) = 0;
};

}  // namespace quillpost::wintools
