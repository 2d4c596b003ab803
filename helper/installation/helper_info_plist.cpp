// The helper's information property list, read from the signed file by the
// installer to check the helper's identity and release.
#include "build_settings.h"
#include "info_plist.h"

QP_EMBED_INFO_PLIST(QP_HELPER_IDENTIFIER_LITERAL, "Quillpost Printer Helper",
                    QP_BUILD_NUMBER_LITERAL);
