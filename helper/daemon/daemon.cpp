#include "daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "build_settings.h"
#include "connection_slots.h"
#include "daemon_log.h"
#include "helper_directory.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"
#include "peer_credentials.h"
#include "queue_journal.h"
#include "serve.h"
#include "service_process.h"
#include "unique_fd.h"
#include "unix_address.h"

namespace quillpost::helper {
namespace {

using platform::UniqueFd;

constexpr int kListenBacklog = 16;
constexpr std::chrono::seconds kRetryInterval{5};
constexpr std::chrono::seconds kAcceptBackoff{1};

// Held for the life of the process; the kernel drops the lock at exit.
void HoldDaemonLock() {
  UniqueFd lock(
      ::open(paths::DaemonLock().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) Fail(messages::kAlreadyRunning);
  lock.Release();
}

UniqueFd ListenOnHelperSocket() {
  const std::string path = paths::HelperSocket();
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A stale socket from an earlier run is removed whatever happens next.
  ::unlink(path.c_str());
  // A path cut to fit the address would bind a different file.
  auto address = UnixAddress(path);
  if (!listener || !address ||
      ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(path.c_str(), 0666) != 0 || ::listen(listener.get(), kListenBacklog) != 0) {
    Fail(messages::kCannotStartSocket);
  }
  return listener;
}

void StartRetryThread() {
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(kRetryInterval);
      // The top of the retry thread: a failed pass is logged and the next
      // one comes all the same; anything escaping would end the daemon.
      try {
        RetryCleanup();
      } catch (const HelperError& error) {
        ReportError(error.message());
      } catch (...) {
        ReportError("");
      }
    }
  }).detach();
}

}  // namespace

void Daemon() {
  if (::geteuid() != 0) Fail(messages::kNotLaunchedByLaunchd);
  Directory(paths::SupportDirectory());
  HoldDaemonLock();
  LoadJournal();
  UniqueFd listener = ListenOnHelperSocket();
  StartRetryThread();
  // Under systemd the installer's start returns here: the socket listens.
  platform::NotifyServiceReady();
  const char* generation = std::getenv("QUILLPOST_HELPER_GENERATION");
  Log(LogLevel::kNotice, "Quillpost printer helper " + std::string(build::kProductVersion) +
                             " serving " + paths::HelperSocket() + " for installation " +
                             (generation && *generation ? generation : "(none)") + ".");

  // Never waited on: a connection that finds no slot is closed at once.
  static ConnectionSlots slots;
  for (;;) {
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      Log(LogLevel::kError, messages::kAcceptFailedPrefix + std::to_string(errno));
      std::this_thread::sleep_for(kAcceptBackoff);
      continue;
    }
    auto peer = platform::PeerCredentialsOf(connection.get());
    if (!peer) continue;  // nobody to count it against: closed here
    auto slot = slots.Take(peer->uid);
    if (!slot) continue;  // the connection closes here
    // Named boundary: a thread that cannot be started costs this one
    // connection, not the daemon.
    try {
      std::thread([owned = std::move(connection), held = std::move(*slot)]() mutable {
        Serve(std::move(owned));
      }).detach();
    } catch (const std::system_error&) {
      // No thread: the connection and the slot went with the discarded
      // callable.
    }
  }
}

}  // namespace quillpost::helper
