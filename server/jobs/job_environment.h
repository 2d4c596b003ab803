// The environment a print command runs with: the server's own, then the
// job's format, the device, output type and PPD, then one IPP_ variable per
// printer default and "pwg-" attribute and per job attribute.
#pragma once

#include <cups/ipp.h>

#include <string>
#include <vector>

namespace quillpost {

struct Job;

inline constexpr int kMaxCommandVariables = 399;    // plus the terminating null
inline constexpr int kMaxInheritedVariables = 368;  // of the server's own
inline constexpr size_t kMaxVariableSize = 1280;    // including the terminator

struct JobEnvironment {
  std::vector<std::string> variables;
  // Set when the server's environment or the job's attributes did not fit:
  // the job cannot be processed.
  bool too_many = false;
};

// Builds the command environment for `job`. Takes the printer lock for
// reading while it walks the attribute sets.
JobEnvironment build_job_environment(const Job& job);

// "IPP_<NAME>=<values>" for one attribute, at most 1279 characters.
std::string attribute_variable(ipp_attribute_t* attr);

}  // namespace quillpost
