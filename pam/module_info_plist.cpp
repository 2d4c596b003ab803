// The module's information property list, which the helper reads from the
// signed file to check the module's identity and release.
#include <string_view>

#include "build_settings.h"
#include "info_plist.h"

// The literal comes from CMake because the section text is built by string
// literal concatenation; it must name the same identity as the build settings.
static_assert(std::string_view(QP_PAM_MODULE_IDENTIFIER) ==
                  std::string_view(quillpost::build::kPamModuleIdentifier),
              "PAM module identifier differs from the build settings");
static_assert(std::string_view(QP_BUILD_NUMBER_TEXT) ==
                  std::string_view(quillpost::build::kBuildNumberText),
              "PAM module version differs from the build settings");

QP_EMBED_INFO_PLIST(QP_PAM_MODULE_IDENTIFIER, "Quillpost Private Print Authentication",
                    QP_BUILD_NUMBER_TEXT);
