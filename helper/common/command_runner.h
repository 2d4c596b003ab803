// Runs the platform's administration commands (lpadmin, lsof, launchctl).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quillpost::helper {

inline constexpr std::chrono::seconds kCommandTimeLimit{8};

struct CommandResult {
  // The exit status, or the number of the signal that ended the command.
  int exit_status = 0;
  // Standard output and error as UTF-8, or "" when they are not UTF-8.
  std::string output;
};

// Starts the program at the absolute `executable` directly (no shell) with
// exactly PATH=/usr/bin:/bin:/usr/sbin:/sbin and LC_ALL=C, standard input
// from /dev/null and standard output and error merged into one pipe, read
// while it runs. Raises "Cannot start printer administration command." or
// "Printer administration timed out." (after killing it at the time limit);
// any exit status is returned.
CommandResult RunCommand(const std::string& executable, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds time_limit = kCommandTimeLimit);

// RunCommand, returning the output of a command that exited with 0 and
// raising a PrinterCommandError with the exit status otherwise.
std::string Run(const std::string& executable, const std::vector<std::string>& arguments,
                std::chrono::milliseconds time_limit = kCommandTimeLimit);

}  // namespace quillpost::helper
