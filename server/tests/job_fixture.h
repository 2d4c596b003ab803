// The server in-process with job operations: IPP requests with streamed
// bodies, waiting for job states, the spool directory's files, a small HTTP
// server for document URIs and a TCP listener for socket devices.
#pragma once

#include <cups/cups.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server_client.h"

namespace quillpost::test {

// Serves fixed bodies by path over HTTP/1.1 on a loopback port; other paths
// get 404. A dripping path answers 200 with a large announced length, then
// sends its body one byte every 50 ms until the connection closes or the
// server is destroyed: a document source that never finishes.
class TinyHttpServer {
 public:
  TinyHttpServer();
  ~TinyHttpServer();
  void Add(const std::string& path, const std::string& body) { bodies_.emplace_back(path, body); }
  void AddDripping(const std::string& path) { dripping_.push_back(path); }
  int port() const { return port_; }
  std::string Uri(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Serve(int fd);
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::pair<std::string, std::string>> bodies_;
  std::vector<std::string> dripping_;
  std::thread thread_;
};

// Accepts one TCP connection on a loopback port and collects what arrives
// until the peer closes.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  int port() const { return port_; }
  // Waits until the peer has closed; returns what it sent.
  std::string Received(int timeout_ms = 10000);

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::string data_;
  std::thread thread_;
};

// The IPP encoding of a request, as it travels in an HTTP body, and back.
std::string EncodeIpp(ipp_t* ipp);
IppPtr DecodeIpp(const std::string& bytes);

// One HTTP chunk carrying `data` ("0\r\n\r\n", the last chunk, when empty).
std::string Chunk(const std::string& data);

// gzip (RFC 1952) or raw deflate (RFC 1951), as IPP's "compression" names them.
std::string Compress(const std::string& data, bool gzip);

// An IPP connection whose reads give up after `seconds` without data, so a
// server that never answers fails a test rather than hanging it.
HttpPtr ConnectIppWithin(int port, double seconds);

class JobServer : public InProcessServer {
 protected:
  // Builds the printer with `formats` and serves it; simulated prints take
  // no time.
  void Serve(const char* formats = "application/pdf,image/pwg-raster,image/urf");
  void TearDown() override;

  // A request of `op` from user "tester".
  IppPtr Request(ipp_op_t op);
  IppPtr JobRequest(ipp_op_t op, int job_id);
  // Sends the request with `body` streamed after it in 1000-byte pieces (a
  // chunked HTTP body) and returns the response.
  IppPtr Send(IppPtr request, const std::string& body = "", http_t* http = nullptr);

  // Waits until the job has reached one of the final states (7, 8, 9) or
  // `state`, and returns its state (0 when there is no such job).
  int WaitForJob(int id, int state = IPP_JSTATE_CANCELED, int timeout_ms = 10000);
  int JobState(int id);
  Job* JobById(int id);
  std::vector<std::string> SpoolFiles();

  // A print command from the body of a shell script.
  std::string WriteCommand(const std::string& name, const std::string& script);

  // Stops the server's clock at the current time, and moves it forward
  // (freezing it first if needed). TearDown restores the real clock.
  static void FreezeClock();
  static void AdvanceClock(int seconds);
  // Waits until the in-process server has taken in everything sent on
  // `connection` so far and its thread has had a moment to act on it.
  static void WaitUntilServerRead(const RawConnection& connection);

 private:
  std::vector<std::string> command_dirs_;
};

// The response's integer or text attribute, or -1 / "".
int IntegerOf(ipp_t* response, const char* name);
std::string TextOf(ipp_t* response, const char* name);

}  // namespace quillpost::test
