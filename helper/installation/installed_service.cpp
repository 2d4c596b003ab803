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

// A daemon that reported readiness listens already; a few tenths of a
// second cover a reply held up by a busy machine.
constexpr std::chrono::milliseconds kReadyDaemonWait{1000};

platform::ServiceCommandResult RunServiceCommand(const std::string& executable,
                                                 const std::vector<std::string>& arguments,
                                                 std::chrono::milliseconds limit) {
  CommandResult result = RunCommand(executable, arguments, limit);
  return {result.exit_status, std::move(result.output)};
}

void CheckCommand(int exit_status) {
  if (exit_status != 0) {
    throw HelperError(ErrorDomain::PrinterCommandError, messages::kCommandFailed, exit_status);
  }
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

platform::ServiceManagerKind ServiceManagerOfThisMachine() {
  return platform::RunningServiceManager(paths::SystemdBootedDirectory());
}

std::unique_ptr<platform::ServiceManager> InstalledServiceManager() {
  const platform::ServiceNames names{build::kHelperIdentifier, build::kServiceUnit,
                                     ServiceDefinition(), paths::Launchctl(), paths::Systemctl()};
  return platform::MakeServiceManager(ServiceManagerOfThisMachine(), names, RunServiceCommand);
}

std::string ServiceDefinition() {
  return ServiceManagerOfThisMachine() == platform::ServiceManagerKind::kSystemd
             ? paths::SystemdUnitFile()
             : paths::LaunchDaemonDefinition();
}

void StopInstalledService() {
  auto manager = InstalledServiceManager();
  bool loaded = false;
  CheckCommand(manager->IsLoaded(loaded));
  if (loaded) CheckCommand(manager->Unload());
}

void StartInstalledService() {
  auto manager = InstalledServiceManager();
  if (!Exists(ServiceDefinition())) {
    CheckCommand(manager->Forget());
    return;
  }
  CheckCommand(manager->Load());
  // A start that failed is a daemon that never became ready.
  if (manager->Start() != 0) Fail(messages::kServiceNotReady);
}

void VerifyInstalledService(const std::string& generation) {
  const auto wait =
      InstalledServiceManager()->StartWaitsForReadiness() ? kReadyDaemonWait : ReadinessWait();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HealthReports(generation)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Fail(messages::kServiceNotReady);
}

}  // namespace quillpost::helper
