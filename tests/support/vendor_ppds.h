// Real vendor PPD files from Debian's openprinting-ppds archive, unpacked
// into a directory for tests.
#pragma once

#include <string>
#include <vector>

namespace quillpost::test {

// Unpacks the first PPD of up to `makers` different makers into `dir` and
// returns their paths (empty when the archive is not installed). Each file
// takes the archive about half a second to unpack.
std::vector<std::string> UnpackVendorPpds(const std::string& dir, size_t makers);

// Writes about `count` PPD files into `dir`, spread over the makers whose
// files lie in the first `max_bytes` of the unpacked archive, and returns
// their paths (empty when the archive is not installed). The archive is
// unpacked once, so this costs a few seconds whatever the count; the sample
// is the same on every run.
std::vector<std::string> SampleVendorPpds(const std::string& dir, size_t count, size_t max_bytes);

}  // namespace quillpost::test
