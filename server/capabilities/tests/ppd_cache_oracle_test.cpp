// Our PPD-to-PWG mapping against libcups' own PPD cache, over the fixtures
// and real vendor PPD files: every size (name, PPD name, dimensions,
// margins), source, type and output bin, and the finishings, in order.
// libcups exports its cache functions without declaring them; the test
// declares them itself and reads the cache back from the text file libcups
// writes.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ppd_pwg_mapping.h"
#include "process.h"
#include "test_helpers.h"
#include "vendor_ppds.h"

extern "C" {
struct QpOraclePpdCache;  // libcups' private cache, used only through pointers
QpOraclePpdCache* _ppdCacheCreateWithPPD(ppd_file_t* ppd);
int _ppdCacheWriteFile(QpOraclePpdCache* pc, const char* filename, ipp_t* attrs);
void _ppdCacheDestroy(QpOraclePpdCache* pc);

// libcups 2.4's cache creation loses a few strings and option arrays it
// makes (its presets) that _ppdCacheDestroy never frees. That is the
// oracle's fault, not ours; the leak checker of sanitizer builds is told so.
// Nothing else in this test program calls cupsAddOption.
const char* __lsan_default_suppressions() {
  return "leak:_ppdCacheCreateWithPPD\nleak:cupsAddOption\n";
}
}

namespace quillpost {
namespace {

// Spread over the makers in the first part of the archive: unpacking that
// far takes about two seconds.
constexpr size_t kSampleCount = 70;
constexpr size_t kSampleBytes = 170'000'000;
constexpr const char* kInstalledPpds = "/usr/share/ppd";

struct PpdDeleter {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdDeleter>;

void FindPpds(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(d)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      FindPpds(path, out);
    else
      out.push_back(path);
  }
}

// The one difference on purpose: an imageable area reaching past the sheet
// gives a negative margin in the cache, which no IPP margin attribute can
// hold; the mapping makes it 0.
std::string WithoutNegativeMargins(const std::string& size_line) {
  std::istringstream in(size_line);
  std::vector<std::string> fields;
  std::string field;
  while (in >> field) fields.push_back(field);
  std::string out;
  for (size_t i = 0; i < fields.size(); i++) {
    if (i >= 5 && fields[i].starts_with("-")) fields[i] = "0";
    out += (i ? " " : "") + fields[i];
  }
  return out;
}

// The lines of the cache file that the mapping must equal, in file order.
std::vector<std::string> CacheLines(ppd_file_t* ppd, const std::string& file) {
  std::vector<std::string> out;
  QpOraclePpdCache* pc = _ppdCacheCreateWithPPD(ppd);
  if (!pc) return out;
  _ppdCacheWriteFile(pc, file.c_str(), nullptr);
  _ppdCacheDestroy(pc);
  cups_file_t* fp = cupsFileOpen(file.c_str(), "r");
  if (!fp) return out;
  std::vector<int> finishings;
  bool two_sided = false;
  char line[4096];
  while (cupsFileGets(fp, line, sizeof(line))) {
    std::string text = line;
    if (text.starts_with("Sides2SidedLong ")) {
      two_sided = true;
    } else if (text.starts_with("Size ")) {
      out.push_back(WithoutNegativeMargins(text));
    } else if (text.starts_with("Source ") || text.starts_with("Type ") ||
               text.starts_with("Bin ")) {
      out.push_back(text);
    } else if (text.starts_with("Finishings ")) {
      // The attribute lists "none" (3) first by itself and each value once.
      int value = std::atoi(text.c_str() + 11);
      if (value > 3 && std::find(finishings.begin(), finishings.end(), value) == finishings.end())
        finishings.push_back(value);
    }
  }
  cupsFileClose(fp);
  for (int value : finishings) out.push_back("Finishings " + std::to_string(value));
  if (two_sided) out.push_back("TwoSided");
  return out;
}

void AddChoices(const char* kind, const std::vector<PwgChoice>& choices,
                std::vector<std::string>& out) {
  for (const PwgChoice& choice : choices)
    out.push_back(std::string(kind) + " " + choice.pwg_name + " " + choice.ppd_choice);
}

std::vector<std::string> OurLines(ppd_file_t* ppd) {
  std::vector<std::string> out;
  PpdPwgMapping mapping = map_ppd_to_pwg(ppd);
  // The cache file lists bins, then sizes, then sources and types.
  AddChoices("Bin", mapping.bins, out);
  for (const PwgSize& size : mapping.sizes) {
    std::ostringstream line;
    line << "Size " << size.pwg_name << " " << size.ppd_name << " " << size.width << " "
         << size.length << " " << size.left << " " << size.bottom << " " << size.right << " "
         << size.top;
    out.push_back(line.str());
  }
  AddChoices("Source", mapping.sources, out);
  AddChoices("Type", mapping.types, out);
  for (int value : mapping.finishings) out.push_back("Finishings " + std::to_string(value));
  if (mapping.two_sided) out.push_back("TwoSided");
  return out;
}

std::vector<std::string> Corpus(const std::string& dir) {
  std::vector<std::string> paths;
  FindPpds(test::Fixture("ppd"), paths);
  FindPpds(kInstalledPpds, paths);
  std::vector<std::string> sample = test::SampleVendorPpds(dir, kSampleCount, kSampleBytes);
  paths.insert(paths.end(), sample.begin(), sample.end());
  return paths;
}

TEST(PpdCacheOracle, MappingEqualsLibcupsPpdCache) {
  std::string dir = test::MakeTempDir("qp-ppd-oracle");
  std::vector<std::string> paths = Corpus(dir);
  std::string cache_file = dir + "/cache";
  size_t compared = 0;
  for (const std::string& path : paths) {
    PpdPtr ppd(ppdOpenFile(path.c_str()));
    if (!ppd) continue;
    ppdMarkDefaults(ppd.get());
    compared++;
    std::vector<std::string> expected = CacheLines(ppd.get(), cache_file);
    std::vector<std::string> actual = OurLines(ppd.get());
    if (expected == actual) continue;
    std::ostringstream diff;
    for (const std::string& line : expected) {
      if (std::find(actual.begin(), actual.end(), line) == actual.end())
        diff << "- " << line << "\n";
    }
    for (const std::string& line : actual) {
      if (std::find(expected.begin(), expected.end(), line) == expected.end())
        diff << "+ " << line << "\n";
    }
    if (diff.str().empty()) diff << "same lines, other order\n";
    ADD_FAILURE() << path << "\n" << diff.str();
  }
  test::RemoveTree(dir);
  if (compared < 20) GTEST_SKIP() << "openprinting-ppds not installed; compared " << compared;
}

}  // namespace
}  // namespace quillpost
