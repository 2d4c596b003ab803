/*
 * Picks the capability set, completes the settings with a free port, localhost and the spool
 * directory from SetUp(), then gives them to create_printer(); the printer takes over
 * `attributes`, and a name set by the test is kept.
 */
#include "printer_fixture.h"

#include "builtin_capabilities.h"

namespace quillpost::test {

Printer& PrinterFixture::MakePrinter(const char* formats, ipp_t* attributes) {
  StringSet format_set = SplitToStringSet(formats);
  if (!attributes)
    attributes = load_builtin_capabilities("Example", "Printer", 10, 0, false, format_set);
  port_ = FreeTcpPort();
  settings_.name = settings_.name.empty() ? "Test Printer" : settings_.name;
  settings_.host_name = "localhost";
  settings_.port = port_;
  settings_.spool_dir = spool_dir_;
  printer_ = create_printer(settings_, format_set, IppPtr(attributes));
  if (!printer_) ADD_FAILURE() << "printer creation failed";
  return *printer_;
}

}  // namespace quillpost::test
