// Resident memory of a running process, as Linux reports it in
// /proc/PID/status.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quillpost::bench {

// The value of a "Vm..." field (e.g. "VmRSS", "VmHWM") in KiB, or nothing
// when the process or the field is gone.
std::optional<long> ReadVmKib(pid_t pid, const std::string& field);

}  // namespace quillpost::bench
