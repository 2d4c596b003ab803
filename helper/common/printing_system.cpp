/*
 * Talks to CUPS through its local socket, either with IPP requests or by running lpadmin. A
 * request comes from Request, gets its attributes from the caller and goes to SendAdminRequest,
 * whose status RequestSucceeded or DeletionSucceeded can then judge. No connection is kept between
 * calls.
 */
#include "printing_system.h"

#include <sys/socket.h>

#include "command_runner.h"
#include "helper_error.h"
#include "helper_messages.h"
#include "helper_paths.h"

namespace quillpost::helper {
namespace {

constexpr int kConnectMilliseconds = 3000;
constexpr double kIoSeconds = 5.0;

}  // namespace

HttpPtr ConnectCups() {
  const std::string socket_path = paths::PrintingSystemSocket();
  HttpPtr http(httpConnect2(socket_path.c_str(), 0, nullptr, AF_UNSPEC,
                            HTTP_ENCRYPTION_IF_REQUESTED, 1, kConnectMilliseconds, nullptr));
  if (!http) Fail(messages::kCannotConnectPrinting);
  // With no timeout callback, a read or write that runs out of time fails instead of being tried
  // again.
  httpSetTimeout(http.get(), kIoSeconds, nullptr, nullptr);
  return http;
}

IppPtr Request(ipp_op_t operation, const std::string& queue_name) {
  IppPtr request(ippNewRequest(operation));
  // The name goes in unescaped, so it must hold only characters a URI path allows. The host here
  // does not choose the server; ConnectCups does.
  const std::string uri = "ipp://localhost/printers/" + queue_name;
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

ipp_status_t SendAdminRequest(IppPtr request) {
  HttpPtr http = ConnectCups();
  // cupsDoRequest consumes the request.
  IppPtr response(cupsDoRequest(http.get(), request.release(), "/admin/"));
  // CUPS keeps the last error per thread, so it is read before another call on this thread can
  // replace it.
  return response ? ippGetStatusCode(response.get()) : cupsLastError();
}

std::string RunLpadmin(const std::vector<std::string>& arguments) {
  std::vector<std::string> with_server{"-h", paths::PrintingSystemSocket()};
  with_server.insert(with_server.end(), arguments.begin(), arguments.end());
  return Run(paths::Lpadmin(), with_server);
}

bool RequestSucceeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }

bool DeletionSucceeded(ipp_status_t status) {
  return RequestSucceeded(status) || status == IPP_STATUS_ERROR_NOT_FOUND;
}

std::optional<DeviceAddress> ParseDeviceUri(const char* device_uri) {
  if (!device_uri) return std::nullopt;
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  // Statuses below OK are errors; those above it are warnings, such as a missing resource, and
  // still yield an address.
  if (httpSeparateURI(HTTP_URI_CODING_ALL, device_uri, scheme, sizeof scheme, user, sizeof user,
                      host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    return std::nullopt;
  }
  return DeviceAddress{scheme, host, port, resource};
}

}  // namespace quillpost::helper
