/*
 * Gets PPD files by running outside programs through RunProcess and returns the paths written. One
 * function asks the CUPS driver for its list and then for each chosen file; the other leaves
 * choosing and writing to a Python script. A failed listing or script run gives an empty result.
 */
#include "vendor_ppds.h"

#include <set>
#include <sstream>

#include "process.h"

namespace quillpost::test {

std::vector<std::string> UnpackVendorPpds(const std::string& dir, size_t makers) {
  constexpr const char* kDriver = "/usr/lib/cups/driver/openprinting-ppds";
  std::vector<std::string> paths;
  RunResult list = RunProcess({kDriver, "list"});
  if (list.exit_status != 0) return paths;
  std::istringstream lines(list.out);
  std::string line;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    // "openprinting-ppds:0/ppd/openprinting/MAKER/..." en "Make" ...
    if (line.size() < 2 || line[0] != '"') continue;
    std::string uri = line.substr(1, line.find('"', 1) - 1);
    size_t at = uri.find("/openprinting/");
    if (at == std::string::npos) continue;
    // 14 is the length of "/openprinting/", so the maker is the text up to the next slash.
    std::string rest = uri.substr(at + 14);
    std::string maker = rest.substr(0, rest.find('/'));
    // The size test comes first, so no maker is added beyond the limit. A maker counts even if its
    // file then fails to unpack.
    if (seen.size() >= makers || !seen.insert(maker).second) continue;
    RunResult ppd = RunProcess({kDriver, "cat", uri});
    if (ppd.exit_status != 0 || ppd.out.empty()) continue;
    std::string path = dir + "/" + maker + ".ppd";
    WriteFile(path, ppd.out);
    paths.push_back(path);
  }
  return paths;
}

std::vector<std::string> SampleVendorPpds(const std::string& dir, size_t count, size_t max_bytes) {
  std::vector<std::string> paths;
  RunOptions options;
  options.timeout = std::chrono::seconds(60);
  RunResult run = RunProcess({"/usr/bin/python3", QP_SAMPLE_VENDOR_PPDS, dir, std::to_string(count),
                              std::to_string(max_bytes)},
                             options);
  if (run.exit_status != 0) return paths;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

}  // namespace quillpost::test
