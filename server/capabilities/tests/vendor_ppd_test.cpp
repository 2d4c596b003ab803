// Real vendor PPD files: the first PPD of each of a dozen makers in Debian's
// openprinting-ppds archive, and the PPDs cups-filters installs, plain and
// gzip-compressed.
#include <cups/cups.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capability_sources.h"
#include "cups_ptr.h"
#include "process.h"
#include "test_helpers.h"
#include "vendor_ppds.h"

namespace quillpost {
namespace {

constexpr const char* kCupsFiltersPpds = "/usr/share/ppd/cupsfilters";
// Each file takes the archive about half a second to unpack.
constexpr size_t kMakers = 12;

// Unpacks the PPD files once for the whole suite, because doing so per test would be slow. The
// directory and the path list are static pointers, created in SetUpTestSuite and freed in
// TearDownTestSuite.
class VendorPpdTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(test::MakeTempDir("qp-vendor-ppd"));
    paths_ = new std::vector<std::string>();
    *paths_ = test::UnpackVendorPpds(*dir_, kMakers);
    // A missing directory just adds no paths; the test itself decides whether enough files were
    // found.
    if (DIR* dir = opendir(kCupsFiltersPpds)) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.ends_with(".ppd")) paths_->push_back(std::string(kCupsFiltersPpds) + "/" + name);
      }
      closedir(dir);
    }
    // One of them compressed, as PPD files are often shipped.
    if (!paths_->empty()) {
      std::string gz = *dir_ + "/compressed.ppd.gz";
      // The shell receives the two paths as $0 and $1 instead of inside the script text, so spaces
      // or quotes in a path cannot change the command.
      test::RunResult zip =
          test::RunProcess({"/bin/sh", "-c", "gzip -c \"$0\" > \"$1\"", paths_->front(), gz});
      if (zip.exit_status == 0) paths_->push_back(gz);
    }
  }
  static void TearDownTestSuite() {
    test::RemoveTree(*dir_);
    delete dir_;
    delete paths_;
  }
  static std::string* dir_;
  static std::vector<std::string>* paths_;
};

std::string* VendorPpdTest::dir_ = nullptr;
std::vector<std::string>* VendorPpdTest::paths_ = nullptr;

// Returns the attribute's strings in order, or an empty list when the attribute is absent. It
// suits string attributes only, since ippGetString gives null for numbers.
std::vector<std::string> Values(ipp_t* attrs, const char* name) {
  std::vector<std::string> out;
  ipp_attribute_t* attr = ippFindAttribute(attrs, name, IPP_TAG_ZERO);
  for (int i = 0; attr && i < ippGetCount(attr); i++) out.push_back(ippGetString(attr, i, nullptr));
  return out;
}

TEST_F(VendorPpdTest, EveryFileGivesASaneAttributeSet) {
  // The PPD packages are optional on a test machine, so too few files means a skip and not a
  // failure.
  if (paths_->size() < 5) GTEST_SKIP() << "openprinting-ppds or cups-filters PPDs not installed";
  for (const std::string& path : *paths_) {
    SCOPED_TRACE(path);
    // The loader gets the same two raster formats for each file, so differences in the result come
    // from the PPD.
    StringSet formats = {"image/pwg-raster", "image/urf"};
    test::StderrCapture capture;
    IppPtr attrs(load_ppd_attributes(path.c_str(), formats));
    // Ending the capture before the checks gives their failure messages the loader's output, and
    // keeps later output out of it.
    const std::string err = capture.Finish();
    ASSERT_NE(attrs, nullptr) << err;
    // A load that succeeds but prints a warning fails here too.
    EXPECT_EQ(err, "");
    ipp_t* a = attrs.get();

    EXPECT_TRUE(ippValidateAttributes(a)) << cupsLastErrorString();
    std::vector<std::string> media = Values(a, "media-supported");
    ASSERT_FALSE(media.empty());
    // The set drops duplicates, so the sizes match only when each name occurs once.
    EXPECT_EQ(std::set<std::string>(media.begin(), media.end()).size(), media.size())
        << "repeated media names";
    std::string media_default =
        ippGetString(ippFindAttribute(a, "media-default", IPP_TAG_ZERO), 0, nullptr);
    EXPECT_NE(std::find(media.begin(), media.end(), media_default), media.end()) << media_default;
    // The collection still belongs to its attribute and is not deleted here.
    ipp_t* col = ippGetCollection(ippFindAttribute(a, "media-col-default", IPP_TAG_ZERO), 0);
    EXPECT_STREQ(ippGetString(ippFindAttribute(col, "media-size-name", IPP_TAG_ZERO), 0, nullptr),
                 media_default.c_str());
    // The database holds one entry per supported size.
    EXPECT_EQ(test::CountOf(a, "media-col-database"), static_cast<int>(media.size()));
    // Trays and sources are parallel lists, so a source without a tray entry would shift the
    // pairing.
    EXPECT_EQ(test::CountOf(a, "printer-input-tray"), test::CountOf(a, "media-source-supported"));
    for (const char* margins : {"media-bottom-margin-supported", "media-left-margin-supported",
                                "media-right-margin-supported", "media-top-margin-supported"}) {
      int count = test::CountOf(a, margins);
      EXPECT_GE(count, 1) << margins;
      EXPECT_LE(count, 10) << margins;
    }
    ipp_res_t units;
    int y = 0;
    // The horizontal resolution is the return value and the vertical one arrives through the
    // pointer.
    int x = ippGetResolution(ippFindAttribute(a, "printer-resolution-default", IPP_TAG_ZERO), 0, &y,
                             &units);
    EXPECT_GT(x, 0);
    EXPECT_GT(y, 0);
    std::vector<std::string> urf = Values(a, "urf-supported");
    // URF names a single resolution, and the lower one is expected: a 1200x600 default needs
    // "RS600" in the list.
    EXPECT_NE(std::find(urf.begin(), urf.end(), "RS" + std::to_string(std::min(x, y))), urf.end());
    EXPECT_FALSE(Values(a, "printer-make-and-model").front().empty());
  }
}

}  // namespace
}  // namespace quillpost
