// Choosing and opening a print command's standard output.
#include "job_output.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "cups_ptr.h"
#include "job.h"
#include "printer.h"
#include "server_log.h"
#include "test_knobs.h"
#include "unique_fd.h"

namespace quillpost {

using platform::UniqueFd;

namespace {

bool cancel_requested(const Job& job) {
  std::shared_lock guard(job.printer->lock);
  return job.cancel_requested;
}

// The job's ".prn" file in `directory` (invalid on failure); `path`
// receives its name.
// No lock: a stored job's attributes no longer change, and the lookup of
// "job-name" keeps its position to itself.
UniqueFd create_prn_file(const Job& job, const char* directory, char* path, size_t path_size) {
  return create_job_file(job, path, path_size, directory, "prn");
}

// `looked_again`: the file did not exist at the first look but did when it
// was to be made.
UniqueFd open_file_device(const Job& job, const char* resource, bool looked_again = false) {
  struct stat info;
  UniqueFd fd;
  if (stat(resource, &info)) {
    if (errno == ENOENT) {
      // Made only while still absent, so a file that appeared since the look
      // is never truncated: it is used as the file it has become.
      fd.Reset(open(resource, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(kJobFileMode)));
      if (!fd && errno == EEXIST && !looked_again) return open_file_device(job, resource, true);
      if (!fd)
        log_printf("[Job %d] Unable to create \"%s\": %s\n", job.id, resource, strerror(errno));
    } else {
      log_printf("[Job %d] Unable to access \"%s\": %s\n", job.id, resource, strerror(errno));
    }
    if (fd) log_printf("[Job %d] Saving print command output to \"%s\".\n", job.id, resource);
    return fd;
  }
  if (S_ISDIR(info.st_mode)) {
    char path[2048];
    fd = create_prn_file(job, resource, path, sizeof(path));
    if (!fd)
      log_printf("[Job %d] Unable to create \"%s\": %s\n", job.id, path, strerror(errno));
    else
      log_printf("[Job %d] Saving print command output to \"%s\".\n", job.id, path);
    return fd;
  }
  if (S_ISREG(info.st_mode)) {
    // Neither created nor truncated: the command writes over the start.
    fd.Reset(open(resource, O_WRONLY | O_CLOEXEC));
    if (!fd) log_printf("[Job %d] Unable to open \"%s\": %s\n", job.id, resource, strerror(errno));
  } else {
    fd.Reset(open(resource, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  static_cast<mode_t>(kJobFileMode)));
    if (!fd)
      log_printf("[Job %d] Unable to create \"%s\": %s\n", job.id, resource, strerror(errno));
  }
  if (fd) log_printf("[Job %d] Saving print command output to \"%s\".\n", job.id, resource);
  return fd;
}

// Connects one address without blocking for longer than the deadline,
// looking at the job's cancellation between short waits. Returns the
// connected socket, or an invalid one with errno set.
UniqueFd connect_address(const Job& job, http_addrlist_t* address,
                         std::chrono::steady_clock::time_point deadline) {
  int family = httpAddrFamily(&address->addr);
  // Every failure below keeps errno from the call that failed: the
  // descriptor is closed on the way out, after errno has been read.
  auto fail = [](UniqueFd& fd, int error) {
    fd.Reset();
    errno = error;
    return UniqueFd();
  };
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address->addr),
              static_cast<socklen_t>(httpAddrLength(&address->addr))) == 0)
    return fd;
  if (errno != EINPROGRESS) return fail(fd, errno);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return fail(fd, ETIMEDOUT);
    if (cancel_requested(job)) return fail(fd, ECANCELED);
    pollfd pfd{fd.get(), POLLOUT, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left < 100 ? left : 100));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length)) error = errno;
    if (error) return fail(fd, error);
    // The command writes with ordinary blocking writes.
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  return fail(fd, errno);
}

UniqueFd open_socket_device(const Job& job, const char* host, int port) {
  std::string service = std::to_string(port);
  HttpAddrListPtr addresses(httpAddrGetList(host, AF_UNSPEC, service.c_str()));
  if (!addresses) {
    log_printf("[Job %d] Unable to find \"%s\": %s\n", job.id, host, cupsLastErrorString());
    return UniqueFd();
  }
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(SocketConnectTimeoutMs);
  UniqueFd fd;
  int error = ECONNREFUSED;
  for (http_addrlist_t* address = addresses.get(); address && !fd; address = address->next) {
    fd = connect_address(job, address, deadline);
    if (!fd) {
      error = errno;
      if (error == ETIMEDOUT || error == ECANCELED) break;
    }
  }
  if (!fd) log_printf("[Job %d] Unable to connect to \"%s\": %s\n", job.id, host, strerror(error));
  return fd;
}

UniqueFd open_device(Job& job) {
  const Printer& printer = *job.printer;
  if (printer.device_uri.empty()) {
    char path[2048];
    UniqueFd fd = create_prn_file(job, printer.spool_dir.c_str(), path, sizeof(path));
    if (fd) log_printf("[Job %d] Saving print command output to \"%s\".\n", job.id, path);
    return fd;
  }

  char scheme[32], user[256], host[256], resource[256];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, printer.device_uri.c_str(), scheme, sizeof(scheme), user,
                      sizeof(user), host, sizeof(host), &port, resource,
                      sizeof(resource)) < HTTP_URI_STATUS_OK) {
    log_printf("[Job %d] Bad device URI \"%s\".\n", job.id, printer.device_uri.c_str());
    return UniqueFd();
  }
  if (!strcmp(scheme, "file")) return open_file_device(job, resource);
  if (!strcmp(scheme, "socket")) return open_socket_device(job, host, port);
  log_printf("[Job %d] Unsupported device URI scheme \"%s\".\n", job.id, scheme);
  return UniqueFd();
}

}  // namespace

UniqueFd open_job_output(Job& job) {
  UniqueFd fd = open_device(job);
  if (!fd) fd.Reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
  return fd;
}

}  // namespace quillpost
