/*
 * Drives the server under test from the client side, with raw HTTP and IPP exchanges, and runs
 * that server as a child process or a thread. Raw responses collect in one buffer: Fill appends
 * what arrives and Read cuts one response off the front, so early bytes of the next one stay for
 * the next call. IPP requests are built here, given up to libcups, and their answers come back in
 * owning pointers. Both kinds of server stop first and release their directory or printer
 * afterwards.
 */
#include "server_client.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "client.h"
#include "run_loop.h"
#include "test_knobs.h"

namespace quillpost::test {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

RawConnection::RawConnection(int port) {
  http_.reset(
      httpConnect2("localhost", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr));
}

void RawConnection::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(httpGetFd(http_.get()), bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool RawConnection::Fill(int timeout_ms) {
  // Only a read that yields nothing sets eof_. A timeout leaves it false, so a later call can
  // still receive data.
  if (eof_) return false;
  pollfd fd{httpGetFd(http_.get()), POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return false;
  char data[65536];
  ssize_t n = read(fd.fd, data, sizeof(data));
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(data, static_cast<size_t>(n));
  return true;
}

std::optional<RawResponse> RawConnection::Read(bool head, int timeout_ms) {
  size_t end;
  // The head may arrive in pieces, so the search is repeated after each Fill. timeout_ms limits
  // each wait for data, not the whole response.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!Fill(timeout_ms)) return std::nullopt;
  RawResponse response;
  std::string head_text = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  size_t line_end = head_text.find("\r\n");
  std::string status_line = head_text.substr(0, line_end);
  size_t space = status_line.find(' ');
  response.status = space == std::string::npos ? 0 : atoi(status_line.c_str() + space + 1);
  while (line_end != std::string::npos) {
    size_t next = head_text.find("\r\n", line_end + 2);
    // On the last header line `next` is npos; the length is then huge and substr cuts it at the
    // end of the text.
    std::string line = head_text.substr(line_end + 2, next - line_end - 2);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      response.headers[Lower(line.substr(0, colon))] = value;
    }
    line_end = next;
  }
  // After a 100 the final response is still to come, and the next Read returns it.
  if (head || response.status == 100) return response;

  if (Lower(response.Header("transfer-encoding")) == "chunked") {
    for (;;) {
      size_t eol;
      while ((eol = buffer_.find("\r\n")) == std::string::npos)
        if (!Fill(timeout_ms)) return std::nullopt;
      // The size is hexadecimal: "1a" means 26 bytes, so 2 + 2 + 26 + 2 = 32 bytes must be
      // buffered, both line ends included. The closing "0" chunk takes the same path with no data,
      // which also removes its blank line.
      size_t size = strtoul(buffer_.c_str(), nullptr, 16);
      while (buffer_.size() < eol + 2 + size + 2)
        if (!Fill(timeout_ms)) return std::nullopt;
      response.body += buffer_.substr(eol + 2, size);
      buffer_.erase(0, eol + 2 + size + 2);
      if (size == 0) break;
    }
  } else {
    size_t length = strtoul(response.Header("content-length").c_str(), nullptr, 10);
    while (buffer_.size() < length)
      if (!Fill(timeout_ms)) return std::nullopt;
    response.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
  }
  return response;
}

bool RawConnection::WaitClosed(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!eof_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // The deadline is fixed at the start, so a peer that keeps sending data can't prolong the
    // wait.
    if (left <= 0) return false;
    Fill(static_cast<int>(left));
  }
  return true;
}

HttpPtr ConnectIpp(int port) {
  return HttpPtr(
      httpConnect2("localhost", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr));
}

IppPtr NewIppRequest(ipp_op_t op, int port) {
  IppPtr request(ippNewRequest(op));
  std::string uri = "ipp://localhost:" + std::to_string(port) + "/ipp/print";
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  return request;
}

IppPtr DoIpp(http_t* http, IppPtr request) {
  // cupsDoRequest frees the request itself, so the pointer has to let go of it or it would be
  // freed twice.
  return IppPtr(cupsDoRequest(http, request.release(), "/ipp/print"));
}

std::string StatusMessage(ipp_t* response) {
  ipp_attribute_t* attr = ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
  return attr ? ippGetString(attr, 0, nullptr) : "";
}

IppPtr PrintAndWait(int port, const std::string& path, const std::function<void(ipp_t*)>& prepare) {
  HttpPtr http = ConnectIpp(port);
  IppPtr request = NewIppRequest(IPP_OP_PRINT_JOB, port);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "tester");
  if (prepare) prepare(request.get());
  IppPtr response(cupsDoFileRequest(http.get(), request.release(), "/ipp/print", path.c_str()));
  ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  // Without a job-id the loop is skipped and the result is null. The canceled, aborted and
  // completed states are the highest numbers, so one comparison covers all three; a failed query
  // reads as 0 and is tried again.
  for (int i = 0; id && i < 500; ++i) {
    IppPtr query = NewIppRequest(IPP_OP_GET_JOB_ATTRIBUTES, port);
    ippAddInteger(query.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", ippGetInteger(id, 0));
    IppPtr job = DoIpp(http.get(), std::move(query));
    if (ippGetInteger(ippFindAttribute(job.get(), "job-state", IPP_TAG_ENUM), 0) >=
        IPP_JSTATE_CANCELED)
      return job;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

bool BinaryServer::Start(std::vector<std::string> extra_args, const RunOptions& options) {
  dir_ = MakeTempDir("qp-server");
  port_ = FreeTcpPort();
  std::vector<std::string> args = {QP_SERVER_BINARY,      "-n", "localhost", "-p",
                                   std::to_string(port_), "-d", dir_};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  args.push_back("Test Printer");
  if (!process_.Start(args, options)) return false;
  return WaitForTcp("127.0.0.1", port_, std::chrono::milliseconds(5000));
}

BinaryServer::~BinaryServer() {
  if (process_.pid() > 0) {
    EXPECT_TRUE(process_.StopCleanly()) << "the server ends with status 0 on SIGTERM\n"
                                        << process_.Stderr();
  }
  // Removed after the process was stopped, so that it no longer uses the directory.
  if (!dir_.empty()) RemoveTree(dir_);
}

void InProcessServer::StartServing() {
  loop_ = std::thread([this] {
    while (!stop_) run_loop_pass(*printer_, 20);
  });
}

void InProcessServer::TearDown() {
  stop_ = true;
  if (loop_.joinable()) loop_.join();
  // Connection threads hold the printer until their peers are gone.
  for (int i = 0; i < 500 && active_client_count() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // These limits outlive a single test, so they are put back for the next one, after the wait
  // above so that remaining connections keep the test's own values.
  ClientIdleTimeoutMs = 30000;
  RequestHeadTimeoutMs = 30000;
  ReadTimeoutMs = 60000;
  PrinterFixture::TearDown();
}

}  // namespace quillpost::test
