// Client side of the server tests: raw HTTP over a libcups connection for
// the request table, IPP requests through libcups' cupsDoRequest, and the
// server under test (the real binary, or in-process for job fixtures).
#pragma once

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "cups_ptr.h"
#include "printer_fixture.h"
#include "process.h"

namespace quillpost::test {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One connection made with httpConnect2 on which raw request bytes are
// written and responses read as they arrive.
class RawConnection {
 public:
  explicit RawConnection(int port);
  bool connected() const { return http_ != nullptr; }
  void Send(const std::string& bytes);
  // The next response; `head` means it carries no body. Nullopt when the
  // connection closed or nothing arrived within the time.
  std::optional<RawResponse> Read(bool head = false, int timeout_ms = 3000);
  // True when the peer closes the connection within the time.
  bool WaitClosed(int timeout_ms);
  int fd() const { return httpGetFd(http_.get()); }

 private:
  bool Fill(int timeout_ms);
  HttpPtr http_;
  std::string buffer_;
  bool eof_ = false;
};

// A connection for IPP requests.
HttpPtr ConnectIpp(int port);
// A request with charset, language and printer-uri for the server on `port`.
IppPtr NewIppRequest(ipp_op_t op, int port);
// Sends the request (consumed) and returns the response, or null.
IppPtr DoIpp(http_t* http, IppPtr request);
// The response's "status-message", or "".
std::string StatusMessage(ipp_t* response);
// Prints the file at `path` to the server on `port` with Print-Job from user
// "tester" (`prepare` adds to the request: its format, name, choices) and
// waits up to 10 seconds for the job to finish. Returns the job's
// attributes at its end, or null when it did not finish.
IppPtr PrintAndWait(int port, const std::string& path,
                    const std::function<void(ipp_t*)>& prepare = {});

// The real binary on a free loopback port with a private spool directory.
class BinaryServer {
 public:
  bool Start(std::vector<std::string> extra_args = {}, const RunOptions& options = {});
  ~BinaryServer();
  int port() const { return port_; }
  std::string Stderr() const { return process_.Stderr(); }
  std::string Stdout() const { return process_.Stdout(); }
  // Waits until the server has logged `text`.
  bool WaitForLog(const std::string& text) {
    return process_.WaitForStderr(text, std::chrono::milliseconds(3000));
  }
  std::string spool_dir() const { return dir_; }
  // Stops the server with `sig`; true when it exited with status 0.
  bool StopCleanly(int sig) { return process_.StopCleanly(sig); }

 private:
  int port_ = 0;
  std::string dir_;
  BackgroundProcess process_;
};

// The server in this process: the printer of PrinterFixture served by a run
// loop thread, so tests can make jobs directly.
class InProcessServer : public PrinterFixture {
 protected:
  void StartServing();
  void TearDown() override;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

}  // namespace quillpost::test
