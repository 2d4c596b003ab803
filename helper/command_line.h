// The helper's command line: which role this run plays.
#pragma once

#include <string>
#include <vector>

namespace quillpost::helper {

// Dispatches on the arguments (without the program name) and returns the
// exit status. Every failure is reported here: the line "Quillpost printer
// helper: MESSAGE" on standard error, the failure reply on standard output,
// status 1.
int HelperMain(const std::vector<std::string>& arguments);

}  // namespace quillpost::helper
