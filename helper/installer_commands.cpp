#include "installer_commands.h"

#include "helper_error.h"
#include "helper_messages.h"

namespace quillpost::helper {

void Install(bool) { Fail(messages::kNotAvailable); }

void Uninstall() { Fail(messages::kNotAvailable); }

}  // namespace quillpost::helper
