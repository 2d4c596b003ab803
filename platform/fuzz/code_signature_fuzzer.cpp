// libFuzzer target for everything the root daemon reads from a file it does
// not trust: trailer and code directory, CMS, ELF tables, the embedded
// property list and requirement texts. Each input goes through every reader.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "code_requirement_state.h"
#include "elf_image.h"
#include "info_plist_reader.h"
#include "signed_image.h"

namespace {

using namespace quillpost::platform;

const CodeRequirement& ProductLikeRequirement() {
  static const CodeRequirement requirement = [] {
    std::ifstream file(QP_FUZZ_TRUST_ANCHOR);
    std::stringstream anchor;
    anchor << file.rdbuf();
    return std::move(*CodeRequirement::Compile(
        "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
        "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and "
        "certificate leaf[subject.OU] = \"QP7K2M9X4A\" and identifier \"fuzz\"",
        anchor.str()));
  }();
  return requirement;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  (void)ReadElfImage(bytes);
  (void)ParseInfoPlist(bytes);
  (void)CodeRequirement::Compile(bytes, "");

  // The CMS reader on its own, since a random file rarely gets past the
  // digest that guards it in the full check.
  if (auto parts = SplitSignedFile(bytes)) {
    (void)DecodeCodeDirectory(parts->code_directory);
    if (auto signer = OpenSignedContent(parts->cms, parts->code_directory))
      (void)RequirementMet(ProductLikeRequirement().state(), "fuzz", *signer);
  }
  if (auto image = ReadSignedImage(bytes)) {
    (void)RequirementMet(ProductLikeRequirement().state(), image->directory.identifier,
                         image->signer);
    if (image->info_plist) (void)ParseInfoPlist(*image->info_plist);
  }
  return 0;
}
