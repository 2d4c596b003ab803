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

}  // namespace quillpost::test
