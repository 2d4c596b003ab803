// The transaction's checkpoints. The product build does nothing there. The
// test build (QP_HELPER_TEST_BUILD) lets a test name one checkpoint in
// QP_TEST_INSTALLER_CRASH_AT, where the process is killed outright, or in
// QP_TEST_INSTALLER_FAIL_AT, where the step fails.
#include <signal.h>

#include <cstdlib>

#include "helper_error.h"
#include "installation_state.h"

namespace quillpost::helper {

void MSPrinterInstallation::Checkpoint([[maybe_unused]] const std::string& label) const {
#ifdef QP_HELPER_TEST_BUILD
  if (const char* crash = std::getenv("QP_TEST_INSTALLER_CRASH_AT"); crash && label == crash) {
    ::raise(SIGKILL);
  }
  if (const char* fail = std::getenv("QP_TEST_INSTALLER_FAIL_AT"); fail && label == fail) {
    throw HelperError(ErrorDomain::PrinterInstallationError, "Injected failure at " + label + ".");
  }
#endif
}

}  // namespace quillpost::helper
