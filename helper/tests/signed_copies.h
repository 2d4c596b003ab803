// Copies of built components signed the ways the identification and
// component tests need: by our team, by another team, under another
// identifier, with no signature, or with one byte changed after signing.
// Every copy is mode 0755 so an unprivileged test user may run it.
#pragma once

#include <string>

namespace quillpost::helper::test {

// The tests' signing identities (made with the build's throwaway anchor).
inline constexpr char kOurTeam[] = "team";
inline constexpr char kOtherTeam[] = "other-team";

// The bundle laid out by the build: the signed application stand-in and a
// signed copy of the print server.
inline const std::string kTestBundle = QP_TEST_BUNDLE;
inline const std::string kBundleApplication = kTestBundle + "/Contents/MacOS/Quillpost";
inline const std::string kBundleServer =
    kTestBundle + "/Contents/Resources/static/mac-bin/quillpost-ipp-server";

// Copies `source` to `target` and signs the copy under `identifier` with the
// test identity `identity`. Throws when the signing tool fails.
void SignedCopy(const std::string& source, const std::string& target, const std::string& identity,
                const std::string& identifier);

// Copies `source` without the signature it carries.
void UnsignedCopy(const std::string& source, const std::string& target);

// Copies `source` with one byte of `text`, which it must contain, changed.
void TamperedCopy(const std::string& source, const std::string& target, const std::string& text);

}  // namespace quillpost::helper::test
