// The three capability sources a server can start from, as command-line
// arguments for BinaryServer: built in, a PPD file and an attribute file.
#pragma once

#include <string>
#include <vector>

namespace quillpost::test {

struct CapabilitySource {
  const char* name;
  std::vector<std::string> args;
};

inline std::vector<CapabilitySource> CapabilitySources() {
  return {
      {"built-in", {"-2", "-f", "application/pdf,image/jpeg,image/pwg-raster,image/urf"}},
      // A PPD source defaults to the "spoolps" command, which only a full
      // print-system install has; any executable serves here.
      {"ppd", {"-P", std::string(QP_PPD_FIXTURES) + "/slot_and_type.ppd", "-c", "/bin/true"}},
      // Offers only the raster formats, the server's default list.
      {"attribute-file", {"-a", std::string(QP_TEST_DATA) + "/everywhere_laser.attrs"}},
  };
}

}  // namespace quillpost::test
