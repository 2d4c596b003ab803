// The process's own standard output and error, through the C runtime's
// wide-character output in its default locale.
#pragma once

#include "tool_output.h"

namespace quillpost::wintools {

class ConsoleOutput final : public ToolOutput {
 public:
  void WriteOut(const WString& text) override;
  void WriteErr(const WString& text) override;
};

}  // namespace quillpost::wintools
