#include "installed_service.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <thread>

#include "build_settings.h"
#include "command_runner.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "message_channel.h"
#include "service_connection.h"
#include "test_knobs.h"

namespace quillpost::helper {
namespace {

// The service manager's status for a service it does not know.
constexpr int kNotLoaded = 113;

std::string ServiceTarget() { return std::string("system/") + build::kHelperIdentifier; }

// One "installation-health" exchange; true when the daemon reports
// `generation`.
bool HealthReports(const std::string& generation) {
  platform::UniqueFd fd = Connect();
  if (!fd) return false;
  timeval timeout{0, 250000};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (!Send(fd.get(), Json{{"operation", "installation-health"}})) return false;
  auto reply = Receive(fd.get());
  if (!reply || !IsOk(*reply)) return false;
  auto version = reply->find("version");
  return version != reply->end() && version->is_number() && *version == 1 &&
         ReadString(*reply, "generation") == generation;
}

// How long the new daemon has to report its generation. The test build
// (QP_HELPER_TEST_BUILD) takes a shorter wait in milliseconds from
// QP_TEST_READINESS_WAIT_MS, so a daemon that never answers fails a test
// quickly; the product build always waits the full time.
std::chrono::milliseconds ReadinessWait() {
  return TestKnobMilliseconds("QP_TEST_READINESS_WAIT_MS", std::chrono::seconds(15));
}

}  // namespace

void StopInstalledService() {
  try {
    Run(paths::Launchctl(), {"print", ServiceTarget()});
  } catch (const HelperError& error) {
    if (error.domain() == ErrorDomain::PrinterCommandError && error.exitStatus() == kNotLoaded) {
      return;
    }
    throw;
  }
  Run(paths::Launchctl(), {"bootout", ServiceTarget()});
}

void StartInstalledService() {
  struct stat info {};
  const std::string definition = paths::LaunchDaemonDefinition();
  if (::stat(definition.c_str(), &info) != 0) return;
  Run(paths::Launchctl(), {"bootstrap", "system", definition});
}

void VerifyInstalledService(const std::string& generation) {
  const auto deadline = std::chrono::steady_clock::now() + ReadinessWait();
  while (std::chrono::steady_clock::now() < deadline) {
    if (HealthReports(generation)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Fail(messages::kServiceNotReady);
}

}  // namespace quillpost::helper
