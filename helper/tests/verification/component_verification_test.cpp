// Component checks against real signatures made with the tests' throwaway
// certificate authority: the file must be signed by our team under the
// identity asked for, intact to the last byte.
#include "component_verification.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "helper_test_env.h"
#include "signed_copies.h"

namespace quillpost::helper::test {
namespace {

// One message covers a wrong team, a wrong identifier, a changed byte and a missing signature, so
// a caller cannot tell these apart by it.
constexpr char kInvalid[] = "The printer component signature or identity is invalid.";

class ComponentVerification : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = quillpost::test::MakeTempDir("qp-components");
    SignedCopy(kHelperBinary, dir_ + "/other-team", kOtherTeam, build::kHelperIdentifier);
    TamperedCopy(kHelperBinary, dir_ + "/tampered", "Quillpost Printer Helper");
    UnsignedCopy(kHelperBinary, dir_ + "/unsigned");
    // A program of ours in every respect but the information property list.
    SignedCopy("/bin/true", dir_ + "/no-plist", kOurTeam, build::kHelperIdentifier);
  }
  static void TearDownTestSuite() { quillpost::test::RemoveTree(dir_); }

  static inline std::string dir_;
};

TEST_F(ComponentVerification, OnlyOurTeamsIntactSignatureUnderTheIdentityPasses) {
  struct Case {
    const char* name;
    std::string path;
    std::string identity;
    std::string message;  // empty: verified
  };
  // An identity that VerifyComponent does not know is refused first, then a path that is missing
  // or a directory, then a bad signature. The wrong-identifier row names the PAM module's
  // identity, which is a known one, so it gets as far as the signature; a prefix match on the
  // identity would let the last row through to the same stage.
  const Case cases[] = {
      {"good", kHelperBinary, build::kHelperIdentifier, ""},
      {"no plist", dir_ + "/no-plist", build::kHelperIdentifier, ""},
      {"wrong team", dir_ + "/other-team", build::kHelperIdentifier, kInvalid},
      {"wrong identifier", kHelperBinary, build::kPamModuleIdentifier, kInvalid},
      {"tampered byte", dir_ + "/tampered", build::kHelperIdentifier, kInvalid},
      {"unsigned", dir_ + "/unsigned", build::kHelperIdentifier, kInvalid},
      {"no file", dir_ + "/missing", build::kHelperIdentifier, "Invalid component executable."},
      {"a directory", dir_, build::kHelperIdentifier, "Invalid component executable."},
      // Refused before the path is looked at.
      {"unknown identity", dir_ + "/missing", "com.example.other",
       "Unknown printer component identity."},
      {"identity that only starts like ours", kHelperBinary,
       build::kAppIdentifier + std::string("."), "Unknown printer component identity."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureOf([&] { VerifyComponent(c.path, c.identity); }), c.message);
  }
}

TEST_F(ComponentVerification, ReturnsTheSignedInformationPropertyList) {
  const auto plist = VerifyComponent(kHelperBinary, build::kHelperIdentifier);
  // The whole map is compared, so an additional key in the signed list fails the test as surely as
  // a changed value.
  EXPECT_EQ(plist, (platform::InfoPlist{{"CFBundleIdentifier", build::kHelperIdentifier},
                                        {"CFBundleName", "Quillpost Printer Helper"},
                                        {"CFBundleVersion", "4"}}));
  EXPECT_EQ(BundleVersion(plist), 4);
  // A valid signature without a property list is no error: the result is empty, and BundleVersion
  // reads an empty list as 0.
  EXPECT_TRUE(VerifyComponent(dir_ + "/no-plist", build::kHelperIdentifier).empty());
}

TEST_F(ComponentVerification, CommandPrintsNothingOnSuccess) {
  auto good = RunHelper({"--verify-component", kHelperBinary, build::kHelperIdentifier});
  EXPECT_EQ(good.exit_status, 0);
  EXPECT_EQ(good.out, "");
  EXPECT_EQ(good.err, "");

  auto bad = RunHelper({"--verify-component", dir_ + "/other-team", build::kHelperIdentifier});
  EXPECT_EQ(bad.exit_status, 1);
  // A failure is told twice, as JSON on standard output and as a prefixed line on standard error.
  // Both are compared as exact text, so key order and the final newline count.
  EXPECT_EQ(bad.out, std::string("{\"message\":\"") + kInvalid + "\",\"ok\":false}\n");
  EXPECT_EQ(bad.err, std::string("Quillpost printer helper: ") + kInvalid + "\n");
}

TEST(BundleVersion, ReadAsTheLeadingInteger) {
  // Leading blanks, zeros and a sign are accepted and reading stops at the first other character,
  // so 4.1 gives 4. Text without a leading number gives 0, the same as a missing key.
  const std::pair<const char*, long long> cases[] = {
      {"4", 4},   {"04", 4}, {" 4", 4}, {"4.1", 4}, {"+4", 4},
      {"-4", -4}, {"5", 5},  {"", 0},   {"x4", 0},  {"four", 0},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(BundleVersion({{"CFBundleVersion", text}}), value) << text;
  }
  EXPECT_EQ(BundleVersion({}), 0);
}

}  // namespace
}  // namespace quillpost::helper::test
