/*
 * Resolves a host name and port and opens a listening socket, keeping errno meaningful for the
 * caller on failure.
 */
#include "listeners.h"

#include <cups/http.h>

#include <cerrno>
#include <cstdio>

#include "cups_ptr.h"

namespace quillpost {

platform::UniqueFd open_listener(const char* host_name, int family, int port) {
  char service[32];
  snprintf(service, sizeof(service), "%d", port);
  HttpAddrListPtr list(httpAddrGetList(host_name, family, service));
  if (!list) {
    // A failed lookup may leave errno at 0, which would read as success.
    if (errno == 0) errno = EADDRNOTAVAIL;
    return platform::UniqueFd();
  }
  platform::UniqueFd fd(httpAddrListen(&list->addr, port));
  // Freeing the address list can overwrite the errno that httpAddrListen set.
  int saved_errno = errno;
  list.reset();
  errno = saved_errno;
  return fd;
}

}  // namespace quillpost
