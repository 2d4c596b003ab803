// What the helper and PAM see of the built module file: its exported
// symbols, its embedded information property list, and the PAM service
// configuration generated for it.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "build_settings.h"
#include "process.h"

namespace quillpost::test {
namespace {

TEST(PamModuleFile, ExportsOnlyTheServiceModuleEntryPoints) {
  // -D reads the dynamic symbol table, and --defined-only drops the symbols the module imports
  // from other libraries.
  RunResult nm = RunProcess({QP_NM, "-D", "--defined-only", QP_PAM_MODULE});
  ASSERT_EQ(nm.exit_status, 0) << nm.err;
  std::set<std::string> exported;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    // The name is the last field of a line. Without a space, rfind gives npos, and adding 1 wraps
    // to 0, which keeps the whole line.
    std::string name = line.substr(line.rfind(' ') + 1);
    // Version nodes show up as absolute symbols; they are not code or data.
    if (line.find(" A ") != std::string::npos) continue;
    // Cuts a version suffix, so "name@@V1" is stored as "name"; a name without '@' stays whole.
    exported.insert(name.substr(0, name.find('@')));
  }
  // Comparing whole sets catches a missing entry point as well as an extra export.
  EXPECT_EQ(exported,
            (std::set<std::string>{"pam_sm_acct_mgmt", "pam_sm_authenticate", "pam_sm_setcred"}))
      << nm.out;
}

TEST(PamModuleFile, CarriesItsInformationPropertyList) {
  std::string dir = MakeTempDir("qp-pam-plist");
  std::string section = dir + "/info.plist";
  // Binary output with a single section selected writes just that section's bytes, so the file can
  // be searched as text.
  RunResult copy = RunProcess(
      {QP_OBJCOPY, "-O", "binary", "--only-section=__info_plist", QP_PAM_MODULE, section});
  ASSERT_EQ(copy.exit_status, 0) << copy.err;
  std::string plist = ReadFile(section);
  RemoveTree(dir);

  // The newline and tab are part of the match, so a change in the list's layout fails here too.
  EXPECT_NE(plist.find(std::string("<key>CFBundleIdentifier</key>\n\t<string>") +
                       build::kPamModuleIdentifier + "</string>"),
            std::string::npos)
      << plist;
  EXPECT_NE(plist.find("<key>CFBundleName</key>\n\t<string>Quillpost Private Print "
                       "Authentication</string>"),
            std::string::npos)
      << plist;
  EXPECT_NE(plist.find(std::string("<key>CFBundleVersion</key>\n\t<string>") +
                       build::kBuildNumberText + "</string>"),
            std::string::npos)
      << plist;
  EXPECT_EQ(std::string(build::kPamModuleIdentifier),
            std::string(build::kAppIdentifier) + ".pam-transport");
}

TEST(PamModuleFile, ServiceConfigurationNamesTheInstalledModule) {
  // "/x/tools//" becomes "/x/tools", so the expected text has one slash before the module name. A
  // lone "/" is kept.
  std::string tools = build::kToolsDirectory;
  while (tools.size() > 1 && tools.back() == '/') tools.pop_back();
  EXPECT_EQ(ReadFile(QP_PAM_CONFIG),
            "# Quillpost private IPP transport\n"
            "auth required " +
                tools +
                "/pam-quillpost.so\n"
                "account required " +
                tools + "/pam-quillpost.so\n");
}

}  // namespace
}  // namespace quillpost::test
