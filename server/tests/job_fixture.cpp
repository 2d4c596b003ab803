/*
 * Gives job tests an in-process server, request builders and helper peers on loopback sockets.
 * Serve builds the printer and starts serving; a test then makes requests with Request or
 * JobRequest, passes them through Send and polls the job list under the printer's shared lock
 * until a job settles. The two socket helpers own a listener and a thread, which their destructors
 * join before closing the listener. The frozen clock and the simulated print time are
 * process-wide, so TearDown resets them after the base class has torn down the server.
 */
#include "job_fixture.h"

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "job_processing.h"
#include "printer.h"
#include "server_clock.h"
#include "test_knobs.h"

namespace quillpost::test {
namespace {

int ListenLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // The port stays zero here, so bind takes a free one and getsockname below has to read it back;
  // a fixed number could collide with another process.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  listen(fd, 8);
  socklen_t length = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  *port = ntohs(addr.sin_port);
  return fd;
}

ssize_t WriteIpp(void* context, ipp_uchar_t* data, size_t length) {
  static_cast<std::string*>(context)->append(reinterpret_cast<char*>(data), length);
  return static_cast<ssize_t>(length);
}

int NoSeconds() { return 0; }

// Zero means the clock is not frozen, which AdvanceClock tests for and TearDown restores. It is
// atomic because the server's threads can read the time while a test moves it.
std::atomic<time_t> g_frozen_time{0};
time_t FrozenClock() { return g_frozen_time.load(); }

// The context pairs the bytes with the offset of the next one to hand out. Near the end a short
// count is returned: with 10 bytes and offset 8, a request for 4 gets 2, and the next call gets 0.
ssize_t ReadIpp(void* context, ipp_uchar_t* data, size_t length) {
  auto* bytes = static_cast<std::pair<const std::string*, size_t>*>(context);
  size_t n = std::min(length, bytes->first->size() - bytes->second);
  memcpy(data, bytes->first->data() + bytes->second, n);
  bytes->second += n;
  return static_cast<ssize_t>(n);
}

// This process's descriptor for the other end of the TCP connection `fd`.
int PeerDescriptor(int fd) {
  // Both ends of the connection live in this process, so the other end is the descriptor whose
  // peer address equals this end's local address. The search starts after the three standard
  // streams and returns -1 while the server has not accepted yet.
  sockaddr_storage local{}, peer{};
  socklen_t length = sizeof(local);
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  for (int candidate = 3; candidate < 1024; ++candidate) {
    if (candidate == fd) continue;
    length = sizeof(peer);
    if (getpeername(candidate, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        !memcmp(&peer, &local, length))
      return candidate;
  }
  return -1;
}

}  // namespace

TinyHttpServer::TinyHttpServer() {
  listener_ = ListenLoopback(&port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd pfd{listener_, POLLIN, 0};
      // The 50 ms limit lets an idle thread notice stop_ soon, so the destructor's join returns
      // quickly.
      if (poll(&pfd, 1, 50) <= 0) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // Connections are answered one after another on this thread, so a dripping one holds up
      // later ones until it ends.
      if (fd >= 0) Serve(fd);
    }
  });
}

TinyHttpServer::~TinyHttpServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

void TinyHttpServer::Serve(int fd) {
  std::string request;
  char buffer[4096];
  // The header may arrive in several pieces, so reading goes on until its closing blank line.
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  // Skips the four characters of "GET " and stops at the next blank: "GET /a.pdf HTTP/1.1" gives
  // "/a.pdf".
  std::string path = request.substr(4, request.find(' ', 4) - 4);
  if (std::find(dripping_.begin(), dripping_.end(), path) != dripping_.end()) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n%PDF";
    bool open = send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    while (open && !stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // MSG_NOSIGNAL turns a closed connection into a failed send, which ends the loop; without it
      // SIGPIPE would kill the test process.
      open = send(fd, "x", 1, MSG_NOSIGNAL) == 1;
    }
    close(fd);
    return;
  }
  std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  for (const auto& [known, body] : bodies_)
    if (known == path)
      answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  size_t done = 0;
  // A write may take only part of a large body, so the rest is sent from where it stopped.
  while (done < answer.size()) {
    ssize_t n = write(fd, answer.data() + done, answer.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

LoopbackListener::LoopbackListener() {
  listener_ = ListenLoopback(&port_);
  thread_ = std::thread([this] {
    pollfd pfd{listener_, POLLIN, 0};
    // If nobody connects within 20 seconds the thread ends with data_ empty.
    if (poll(&pfd, 1, 20000) <= 0) {
      done_ = true;
      return;
    }
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    char buffer[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buffer, sizeof(buffer))) > 0)
      data_.append(buffer, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
    // Set last, after the final append: Received takes no lock and reads data_ only once it has
    // seen this flag.
    done_ = true;
  });
}

LoopbackListener::~LoopbackListener() {
  if (!done_) {
    // Wake the accept with a connection of our own.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // When the thread was still waiting for a connection, closing at once makes its read return 0,
    // so the join below need not sit out the 20 seconds.
    close(fd);
  }
  thread_.join();
  close(listener_);
}

std::string LoopbackListener::Received(int timeout_ms) {
  for (int waited = 0; !done_ && waited < timeout_ms; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done_ ? data_ : "<still open>";
}

IppPtr DecodeIpp(const std::string& bytes) {
  std::pair<const std::string*, size_t> context{&bytes, 0};
  IppPtr ipp(ippNew());
  // Anything but IPP_STATE_DATA means the message was cut short or malformed, and the caller gets
  // null. Document bytes after the attributes are not looked at.
  if (ippReadIO(&context, ReadIpp, 1, nullptr, ipp.get()) != IPP_STATE_DATA) return nullptr;
  return ipp;
}

std::string Chunk(const std::string& data) {
  char size[32];
  // The size line is hexadecimal, so 26 bytes of data are announced as "1a".
  snprintf(size, sizeof(size), "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::string Compress(const std::string& data, bool gzip) {
  z_stream z{};
  // In zlib's window argument, adding 16 to 15 asks for the gzip wrapper, and a negative value
  // asks for raw deflate with no header or checksum.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH can complete;
  // the string is then cut to what was written.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

HttpPtr ConnectIppWithin(int port, double seconds) {
  HttpPtr http = ConnectIpp(port);
  // No callback: a wait that passes the time ends the read with an error.
  if (http) httpSetTimeout(http.get(), seconds, nullptr, nullptr);
  return http;
}

void JobServer::FreezeClock() {
  // The time is stored before the clock is installed, so a server thread cannot read zero from
  // FrozenClock in between.
  g_frozen_time = time(nullptr);
  set_clock_for_testing(FrozenClock);
}

void JobServer::AdvanceClock(int seconds) {
  if (!g_frozen_time.load()) FreezeClock();
  g_frozen_time += seconds;
}

void JobServer::WaitUntilServerRead(const RawConnection& connection) {
  int server_fd = -1;
  // The server may not have accepted the connection yet, so its descriptor is looked for
  // repeatedly, for about 5 seconds at most.
  for (int i = 0; i < 500 && server_fd < 0; ++i) {
    server_fd = PeerDescriptor(connection.fd());
    if (server_fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Starting at 1 forces at least one FIONREAD query. The count is what the server's end has
  // received but not read; zero means it has taken everything in.
  int queued = 1;
  for (int i = 0; i < 500 && queued > 0; ++i) {
    if (ioctl(server_fd, FIONREAD, &queued) < 0) break;
    if (queued > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // From the read to the wait for more takes the thread no system call
  // that could block; a short pause lets it get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::string EncodeIpp(ipp_t* ipp) {
  std::string bytes;
  // ippWriteIO carries on from the message's state, so a message that was already written has to
  // go back to idle to be encoded from its start.
  ippSetState(ipp, IPP_STATE_IDLE);
  ippWriteIO(&bytes, WriteIpp, 1, nullptr, ipp);
  return bytes;
}

void JobServer::Serve(const char* formats) {
  set_simulated_print_seconds_for_testing(NoSeconds);
  MakePrinter(formats);
  StartServing();
}

void JobServer::TearDown() {
  // Let processing threads finish with the printer before it goes.
  if (printer_)
    for (int i = 0; i < 1000; ++i) {
      {
        // The lock is held only for the check and released before the sleep, since a processing
        // thread may need it to finish its job. The wait gives up after about 10 seconds.
        std::shared_lock guard(printer_->lock);
        if (!printer_->active_job || printer_->active_job->state != IPP_JSTATE_PROCESSING) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  InProcessServer::TearDown();
  set_simulated_print_seconds_for_testing(nullptr);
  set_clock_for_testing(nullptr);
  g_frozen_time = 0;
  for (const std::string& dir : command_dirs_) RemoveTree(dir);
}

IppPtr JobServer::Request(ipp_op_t op) {
  IppPtr request = NewIppRequest(op, port_);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "tester");
  return request;
}

IppPtr JobServer::JobRequest(ipp_op_t op, int job_id) {
  IppPtr request = Request(op);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  return request;
}

IppPtr JobServer::Send(IppPtr request, const std::string& body, http_t* http) {
  // Holds a connection opened here until the response has been read; a caller's own connection
  // stays open for further requests.
  HttpPtr own;
  if (!http) {
    own = ConnectIpp(port_);
    http = own.get();
  }
  if (body.empty()) return DoIpp(http, std::move(request));
  http_status_t status = cupsSendRequest(http, request.get(), "/ipp/print", CUPS_LENGTH_VARIABLE);
  // A 5004-byte body goes out as five pieces of 1000 and one of 4. A status other than CONTINUE
  // ends the sending early, and the response is still fetched.
  for (size_t at = 0; status == HTTP_STATUS_CONTINUE && at < body.size(); at += 1000)
    status = cupsWriteRequestData(http, body.data() + at, std::min<size_t>(1000, body.size() - at));
  return IppPtr(cupsGetResponse(http, "/ipp/print"));
}

// Takes no lock itself: the caller holds printer_->lock, as JobState does, and for as long as it
// uses the pointer, which is good only while the job stays in the list.
Job* JobServer::JobById(int id) {
  for (const JobPtr& job : printer_->jobs)
    if (job->id == id) return job.get();
  return nullptr;
}

int JobServer::JobState(int id) {
  std::shared_lock guard(printer_->lock);
  Job* job = JobById(id);
  return job ? job->state : 0;
}

int JobServer::WaitForJob(int id, int state, int timeout_ms) {
  int current = 0;
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    current = JobState(id);
    // States from canceled (7) up are final, so a wait for another state also ends when the job
    // aborts. On a timeout the last state seen is returned, and the caller's comparison fails.
    if (current == 0 || current == state || current >= IPP_JSTATE_CANCELED) return current;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return current;
}

std::vector<std::string> JobServer::SpoolFiles() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(spool_dir_.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  // readdir gives names in no fixed order, so they are sorted for comparison with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string JobServer::WriteCommand(const std::string& name, const std::string& script) {
  // A directory of its own for each command lets one test write two commands of the same name;
  // TearDown removes them.
  std::string dir = MakeTempDir("qp-command");
  command_dirs_.push_back(dir);
  std::string path = dir + "/" + name;
  WriteFile(path, "#!/bin/sh\n" + script, 0755);
  return path;
}

int IntegerOf(ipp_t* response, const char* name) {
  // IPP_TAG_ZERO matches the name whatever the value's type.
  ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
  return attr ? ippGetInteger(attr, 0) : -1;
}

std::string TextOf(ipp_t* response, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
  const char* text = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  return text ? text : "";
}

}  // namespace quillpost::test
