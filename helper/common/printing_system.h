// IPP administration requests to the printing system's local socket.
#pragma once

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cups_ptr.h"

namespace quillpost::helper {

// Where a queue's device URI points.
struct DeviceAddress {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string resource;

  // The print server of this machine at "localhost" or "127.0.0.1", the
  // hosts our queues name.
  bool OnThisMachine() const { return host == "localhost" || host == "127.0.0.1"; }
};

// The parts of `device_uri`; nothing when it is absent or does not parse.
std::optional<DeviceAddress> ParseDeviceUri(const char* device_uri);

// CUPS administrative extension operations.
inline constexpr ipp_op_t kAddModifyPrinter = static_cast<ipp_op_t>(0x4003);
inline constexpr ipp_op_t kDeletePrinter = static_cast<ipp_op_t>(0x4004);

// A blocking connection to the printing system's socket, made within 3
// seconds, whose reads and writes each fail after 5 seconds. Raises "Cannot
// connect to macOS printing." when it cannot be made.
HttpPtr ConnectCups();

// A request for `operation` on the queue: "printer-uri" and
// "requesting-user-name" set; the caller adds printer attributes.
IppPtr Request(ipp_op_t operation, const std::string& queue_name);

// Sends the request to "/admin/" on a fresh connection, which is closed
// again, and returns the response's status, or the library's last error when
// no response came. Raises ConnectCups's error.
ipp_status_t SendAdminRequest(IppPtr request);

// Runs lpadmin with `arguments` against the same socket as every request
// ("-h" and the socket go first, before lpadmin connects), with the command
// runner's rules and errors. Returns its output.
std::string RunLpadmin(const std::vector<std::string>& arguments);

// A request succeeded when its status is in the successful range.
bool RequestSucceeded(ipp_status_t status);
// A deletion also succeeded when the queue was not there (0x0406).
bool DeletionSucceeded(ipp_status_t status);

}  // namespace quillpost::helper
