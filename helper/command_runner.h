// Runs the platform's administration commands (lpadmin, lsof, launchctl).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quillpost::helper {

inline constexpr std::chrono::seconds kCommandTimeLimit{8};

// Starts the program at the absolute `executable` directly (no shell) with
// exactly PATH=/usr/bin:/bin:/usr/sbin:/sbin and LC_ALL=C, standard input
// from /dev/null and standard output and error merged into one pipe, read
// while it runs. Returns the output as UTF-8, or "" when it is not UTF-8.
// Raises "Cannot start printer administration command.", "Printer
// administration timed out." (after killing it at the time limit), or a
// PrinterCommandError with the exit status when it exits non-zero.
std::string Run(const std::string& executable, const std::vector<std::string>& arguments,
                std::chrono::milliseconds time_limit = kCommandTimeLimit);

}  // namespace quillpost::helper
