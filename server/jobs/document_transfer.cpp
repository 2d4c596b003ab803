// Storing a job's document: from the request body or from a URI.
#include "document_transfer.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "job_processing.h"
#include "job_queries.h"
#include "printer.h"
#include "read_deadline.h"
#include "request_context.h"
#include "server_clock.h"
#include "server_log.h"
#include "server_messages.h"
#include "server_settings.h"
#include "shared_ipp.h"
#include "test_knobs.h"
#include "unique_fd.h"
#include "write_all.h"

namespace quillpost {

namespace {

using platform::UniqueFd;
using platform::WriteAll;
using Clock = std::chrono::steady_clock;

constexpr size_t kPieceSize = 4096;
constexpr size_t kWriteSize = 64 * 1024;
// How long a document URI's connect may take at most.
constexpr int kUriConnectTimeoutMs = 30000;

int compare_names(void* a, void* b, void*) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

void answer_job(RequestContext& context, const Job& job, bool with_message) {
  answer_job_attributes(context, job, with_message);
}

// Ends the job aborted (unless it was finished meanwhile) and answers with
// its short attribute set; the response status and message were set by the
// caller.
void abort_job(RequestContext& context, Job& job) {
  {
    std::unique_lock guard(job.printer->lock);
    if (job.state <= IPP_JSTATE_STOPPED) {
      job.state = IPP_JSTATE_ABORTED;
      job.completed_time = current_time();
    }
  }
  answer_job(context, job, false);
}

// The largest document accepted, in octets.
off_t max_document_octets() { return static_cast<off_t>(MaxJobKOctets) * 1024; }

bool cancel_requested(const Job& job) {
  std::shared_lock guard(job.printer->lock);
  return job.cancel_requested;
}

// How copying a document ended.
enum class Copy {
  kDone,
  kFailed,    // the response says why
  kTooLarge,  // more than MaxJobKOctets
  kTimedOut,  // not all there within DocumentTimeoutMs
  kCanceled,  // Cancel-Job ended the transfer
};

// A copy that stopped short because the job was canceled or the time was up
// is reported as that, whatever the read that failed said.
Copy why_stopped(const Job& job, Clock::time_point deadline, bool deadline_expired,
                 Copy otherwise) {
  if (cancel_requested(job)) return Copy::kCanceled;
  if (deadline_expired || Clock::now() >= deadline) return Copy::kTimedOut;
  return otherwise;
}

// Makes `fd` the job's transfer socket while it lives, so Cancel-Job can end
// a read that waits on it; a job canceled already finds it shut at once.
// Let go of it before the socket is closed.
class TransferWatch {
 public:
  TransferWatch(Job& job, int fd) : job_(job) {
    std::unique_lock guard(job_.printer->lock);
    job_.transfer_fd = fd;
    if (job_.cancel_requested) interrupt_job_locked(job_);
  }
  ~TransferWatch() {
    std::unique_lock guard(job_.printer->lock);
    job_.transfer_fd = -1;
  }
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

 private:
  Job& job_;
};

// Closes and deletes a partly written spool file.
void discard_spool_file(Job& job, UniqueFd fd, const char* path) {
  fd.Reset();
  {
    std::unique_lock guard(job.printer->lock);
    job.incoming = false;
  }
  unlink(path);
}

// Opens the job's spool file and records the job as incoming. Returns an
// invalid descriptor with the response set when the file cannot be made or
// the job was finished meanwhile (canceled while the request was on its
// way). The file is made outside the printer lock: only this thread, which
// claimed the document, changes what its name is made of.
UniqueFd open_spool_file(RequestContext& context, Job& job, char* path, size_t path_size) {
  Printer& printer = *job.printer;
  auto refuse_finished = [&context] {
    respond_ipp(context, IPP_STATUS_ERROR_NOT_POSSIBLE, messages::kJobNotPending);
    return UniqueFd();
  };
  {
    std::shared_lock guard(printer.lock);
    if (job.state > IPP_JSTATE_STOPPED) {
      guard.unlock();
      return refuse_finished();
    }
  }
  UniqueFd fd = create_job_file(job, path, path_size, printer.spool_dir.c_str(), nullptr);
  if (!fd) {
    int error = errno;
    respond_ipp(context, IPP_STATUS_ERROR_INTERNAL, messages::kCannotCreatePrintFile,
                strerror(error));
    return fd;
  }
  std::unique_lock guard(printer.lock);
  if (job.state > IPP_JSTATE_STOPPED) {
    // Canceled while the file was being made.
    guard.unlock();
    fd.Reset();
    unlink(path);
    return refuse_finished();
  }
  job.incoming = true;
  return fd;
}

// Closes the fully written spool file. A failed close may have lost data,
// so the file is deleted and the response set; returns false then. The job
// stays incoming until mark_stored, so a cancel meanwhile is still seen.
bool close_spool_file(RequestContext& context, Job& job, UniqueFd fd, const char* path) {
  if (fd.Close() == 0) return true;
  int error = errno;
  {
    std::unique_lock guard(job.printer->lock);
    job.incoming = false;
  }
  unlink(path);
  respond_ipp(context, IPP_STATUS_ERROR_INTERNAL, messages::kCannotWritePrintFile, strerror(error));
  return false;
}

// Records the stored document: the job becomes pending with its path.
// Returns false, recording nothing, when the job was canceled while its
// document arrived: that document is not kept.
bool mark_stored(Job& job, const char* path) {
  std::unique_lock guard(job.printer->lock);
  if (job.cancel_requested) return false;
  job.incoming = false;
  job.spool_path = path;
  job.state = IPP_JSTATE_PENDING;
  return true;
}

// Ends a job canceled while its document arrived: the partial file goes,
// the job ends canceled, and the request that brought the document is
// answered as the cancel left it. A pushed document's connection was shut
// down for reading by the cancel, so its answer closes it.
void end_canceled(RequestContext& context, Job& job, const char* path, bool pushed) {
  if (pushed) context.close_after_response = true;
  unlink(path);
  {
    std::unique_lock guard(job.printer->lock);
    job.incoming = false;
    if (job.state <= IPP_JSTATE_STOPPED) {
      job.state = IPP_JSTATE_CANCELED;
      job.completed_time = current_time();
    }
  }
  log_printf("[Job %d] Canceled while its document arrived.\n", job.id);
  respond_ipp(context, IPP_STATUS_OK, nullptr);
  // As the operation answers when the document is stored.
  answer_job(context, job, pushed);
}

// Answers a copy that ended with kTooLarge or kTimedOut, or whose response
// was set (kFailed), and ends the job aborted. The spool file is already
// gone.
void abort_transfer(RequestContext& context, Job& job, Copy outcome, ipp_status_t timeout_status) {
  if (outcome == Copy::kTooLarge)
    respond_ipp(context, IPP_STATUS_ERROR_REQUEST_ENTITY, messages::kDocumentTooLarge,
                MaxJobKOctets);
  else if (outcome == Copy::kTimedOut)
    respond_ipp(context, timeout_status, messages::kDocumentTimedOut);
  abort_job(context, job);
}

// A document URI's "file": only a regular file, opened without waiting (a
// FIFO would wait for a writer). Returns an invalid descriptor with the
// response set when it is not one or cannot be opened.
UniqueFd open_file_uri(RequestContext& context, const char* source) {
  UniqueFd in(open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  const char* why = nullptr;
  if (!in || fstat(in.get(), &info) != 0)
    why = strerror(errno);
  else if (S_ISDIR(info.st_mode))
    why = strerror(EISDIR);
  else if (!S_ISREG(info.st_mode))
    why = "Not a regular file";
  if (why) {
    respond_ipp(context, IPP_STATUS_ERROR_DOCUMENT_ACCESS, messages::kCannotAccessUri, why);
    return UniqueFd();
  }
  return in;
}

// Adds a fetched piece to the spool file, counting it against the size
// limit. The response is set for kFailed.
Copy store_piece(RequestContext& context, int spool_fd, const char* buffer, ssize_t n,
                 off_t& total) {
  total += n;
  if (total > max_document_octets()) return Copy::kTooLarge;
  if (!WriteAll(spool_fd, buffer, static_cast<size_t>(n))) {
    respond_ipp(context, IPP_STATUS_ERROR_INTERNAL, messages::kCannotWritePrintFile,
                strerror(errno));
    return Copy::kFailed;
  }
  return Copy::kDone;
}

// Copies a local regular file into the spool file, within the size and
// time limits. The response is set for kFailed.
Copy copy_file_uri(RequestContext& context, Job& job, int in, int spool_fd,
                   Clock::time_point deadline) {
  char buffer[kPieceSize];
  off_t total = 0;
  for (;;) {
    // The flag stands for the lock-guarded cancel_requested here: looking
    // at it costs nothing per piece.
    if (job.interrupted.load() || Clock::now() >= deadline) {
      // Canceled, out of time, or the server is stopping.
      Copy why = why_stopped(job, deadline, false, Copy::kFailed);
      if (why == Copy::kFailed)
        respond_ipp(context, IPP_STATUS_ERROR_INTERNAL, messages::kCannotReadPrintFile);
      return why;
    }
    ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      // A document cut short by a read error is not a document: refuse it
      // rather than store the part that was read.
      respond_ipp(context, IPP_STATUS_ERROR_DOCUMENT_ACCESS, messages::kCannotAccessUri,
                  strerror(errno));
      return Copy::kFailed;
    }
    if (n == 0) return Copy::kDone;
    if (Copy stored = store_piece(context, spool_fd, buffer, n, total); stored != Copy::kDone)
      return stored;
  }
}

// Fetches an "http" URI into the spool file, within the size and time
// limits; a cancel shuts the connection down. The response is set for
// kFailed.
Copy copy_http_uri(RequestContext& context, Job& job, const char* host, int port,
                   const char* resource, int spool_fd, Clock::time_point deadline) {
  auto left_ms = [deadline] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(1, left.count()));
  };
  // libcups looks at the flag between waits of the connect; it is an int
  // to libcups and an atomic to the thread that sets it.
  static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
  HttpPtr http(httpConnect2(host, port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                            std::min(kUriConnectTimeoutMs, left_ms()),
                            reinterpret_cast<int*>(&job.interrupted)));
  if (!http) {
    if (Copy why = why_stopped(job, deadline, false, Copy::kFailed); why != Copy::kFailed)
      return why;
    respond_ipp(context, IPP_STATUS_ERROR_DOCUMENT_ACCESS, messages::kCannotConnect, host,
                cupsLastErrorString());
    return Copy::kFailed;
  }
  // Declared after the connection, so both let go of its socket before it
  // is closed.
  TransferWatch watch(job, httpGetFd(http.get()));
  ReadDeadline limit;
  limit.arm(httpGetFd(http.get()), left_ms());
  auto stopped = [&](Copy otherwise) {
    return why_stopped(job, deadline, limit.expired(), otherwise);
  };

  httpClearFields(http.get());
  httpSetField(http.get(), HTTP_FIELD_ACCEPT_LANGUAGE, "en");
  if (httpGet(http.get(), resource)) {
    int error = errno;
    if (Copy why = stopped(Copy::kFailed); why != Copy::kFailed) return why;
    respond_ipp(context, IPP_STATUS_ERROR_DOCUMENT_ACCESS, messages::kCannotGetUri,
                strerror(error));
    return Copy::kFailed;
  }
  http_status_t status;
  while ((status = httpUpdate(http.get())) == HTTP_STATUS_CONTINUE) {
  }
  if (status != HTTP_STATUS_OK) {
    if (Copy why = stopped(Copy::kFailed); why != Copy::kFailed) return why;
    respond_ipp(context, IPP_STATUS_ERROR_DOCUMENT_ACCESS, messages::kCannotGetUri,
                httpStatus(status));
    return Copy::kFailed;
  }
  char buffer[kPieceSize];
  ssize_t n;
  off_t total = 0;
  while ((n = httpRead2(http.get(), buffer, sizeof(buffer))) > 0) {
    if (Copy stored = store_piece(context, spool_fd, buffer, n, total); stored != Copy::kDone)
      return stored;
  }
  // A cancel or the time limit ends the body as if the server had closed
  // it, so they are asked first, whatever the read said.
  if (Copy why = stopped(Copy::kDone); why != Copy::kDone) return why;
  // A body that ends before its announced length (the server went away) is
  // an error, not the end of the document.
  if (n < 0 || httpError(http.get())) {
    respond_ipp(context, IPP_STATUS_ERROR_DOCUMENT_ACCESS, messages::kCannotGetUri,
                strerror(n < 0 ? errno : httpError(http.get())));
    return Copy::kFailed;
  }
  return Copy::kDone;
}

// The tail both transfers share. A copy that did not finish ends the job:
// canceled (the partial file goes, the request answered as the cancel left
// it) or aborted with the answer for `outcome`. A pushed document's
// connection closes after such an answer: the rest of its body is not read.
// Returns true when it ended the job.
bool end_unfinished_copy(RequestContext& context, Job& job, Copy outcome, UniqueFd& fd,
                         const char* path, bool pushed, ipp_status_t timeout_status) {
  if (outcome == Copy::kDone) return false;
  if (outcome == Copy::kCanceled) {
    fd.Reset();
    end_canceled(context, job, path, pushed);
    return true;
  }
  if (pushed) context.close_after_response = true;
  discard_spool_file(job, std::move(fd), path);
  abort_transfer(context, job, outcome, timeout_status);
  return true;
}

// Closes the complete spool file and records the job pending with it.
// Returns false when that failed (the job aborted) or a cancel came
// meanwhile (the job canceled); the answer is set either way.
bool store_document(RequestContext& context, Job& job, UniqueFd fd, const char* path, bool pushed) {
  if (!close_spool_file(context, job, std::move(fd), path)) {
    abort_job(context, job);
    return false;
  }
  if (!mark_stored(job, path)) {
    end_canceled(context, job, path, pushed);
    return false;
  }
  return true;
}

// How copying a pushed body into the spool file ended.
struct BodyCopy {
  ssize_t last_read = 0;   // the last read's result: 0 at the complete end, -1 failed
  bool written = true;     // every write succeeded
  bool too_large = false;  // more than MaxJobKOctets
  int error = 0;           // errno after the last write
};

// The body is read in 4096-byte pieces and gathered, where they are read,
// into larger writes, so the spool file costs one system call per 64 KiB
// rather than per piece.
BodyCopy copy_body(DocumentBody& document, int fd) {
  BodyCopy copy;
  std::vector<char> pending(kWriteSize);
  size_t used = 0;
  off_t total = 0;
  while (copy.written && (copy.last_read = document.read(pending.data() + used, kPieceSize)) > 0) {
    // Counted as decoded, so a small compressed body cannot fill the disk.
    total += copy.last_read;
    if (total > max_document_octets()) {
      copy.too_large = true;
      break;
    }
    used += static_cast<size_t>(copy.last_read);
    if (used + kPieceSize > kWriteSize) {
      copy.written = WriteAll(fd, pending.data(), used);
      used = 0;
    }
  }
  if (copy.written && !copy.too_large && used > 0)
    copy.written = WriteAll(fd, pending.data(), used);
  copy.error = errno;
  return copy;
}

}  // namespace

void answer_job_attributes(RequestContext& context, const Job& job, bool with_message) {
  static const char* const kFull[] = {"job-id", "job-state", "job-state-message",
                                      "job-state-reasons", "job-uri"};
  static const char* const kShort[] = {"job-id", "job-state", "job-state-reasons", "job-uri"};
  CupsArrayPtr names(cupsArrayNew3(compare_names, nullptr, nullptr, 0, nullptr, nullptr));
  if (with_message)
    for (const char* name : kFull) cupsArrayAdd(names.get(), const_cast<char*>(name));
  else
    for (const char* name : kShort) cupsArrayAdd(names.get(), const_cast<char*>(name));
  std::shared_lock guard(job.printer->lock);
  copy_job_attributes(context, job, names.get());
}

bool has_document_data(RequestContext& context) {
  unsigned char byte;
  return peek_document_data(context, &byte, 1) > 0;
}

size_t peek_document_data(RequestContext& context, unsigned char* buffer, size_t size) {
  return context.document.peek(buffer, size);
}

bool respond_corrupt_document(RequestContext& context) {
  if (context.document.failure() != BodyFailure::kCorrupt) return false;
  respond_ipp(context, IPP_STATUS_ERROR_COMPRESSION_ERROR, messages::kCorruptCompressedDocument);
  return true;
}

void finish_document_data(RequestContext& context, const JobPtr& shared_job) {
  Job& job = *shared_job;
  char path[1024];
  UniqueFd fd = open_spool_file(context, job, path, sizeof(path));
  if (!fd) {
    abort_job(context, job);
    return;
  }
  if (Verbosity) log_printf("Created job file \"%s\", format \"%s\".\n", path, job.format.c_str());

  // The whole document has one time limit, however slowly it trickles in;
  // when it passes, or the job is canceled, the socket is shut down for
  // reading and the read under way fails.
  int socket = context.document.socket();
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(DocumentTimeoutMs);
  ReadDeadline limit;
  limit.arm(socket, DocumentTimeoutMs);
  std::optional<TransferWatch> watch(std::in_place, job, socket);

  BodyCopy copy = copy_body(context.document, fd.get());
  watch.reset();
  limit.disarm();

  Copy outcome = copy.too_large ? Copy::kTooLarge : Copy::kDone;
  if (copy.too_large || !copy.written || copy.last_read < 0)
    outcome = why_stopped(job, deadline, limit.expired(), outcome);
  if (end_unfinished_copy(context, job, outcome, fd, path, true, IPP_STATUS_ERROR_TIMEOUT)) return;
  if (!copy.written) {
    discard_spool_file(job, std::move(fd), path);
    respond_ipp(context, IPP_STATUS_ERROR_INTERNAL, messages::kCannotWritePrintFile,
                strerror(copy.error));
    abort_job(context, job);
    return;
  }
  // Only a body read to its end, and a compressed document to the end of its
  // stream, is a complete document.
  if (copy.last_read < 0) {
    discard_spool_file(job, std::move(fd), path);
    if (!respond_corrupt_document(context))
      respond_ipp(context, IPP_STATUS_ERROR_INTERNAL, messages::kCannotReadPrintFile);
    abort_job(context, job);
    return;
  }
  if (!store_document(context, job, std::move(fd), path, true)) return;

  try {
    // The thread holds its own reference: the job may be retired from the
    // history while the command still runs.
    start_processing_thread(shared_job);
  } catch (const std::system_error&) {
    // The stored file stays; it goes when the job is retired.
    respond_ipp(context, IPP_STATUS_ERROR_INTERNAL, messages::kCannotProcessJob);
    abort_job(context, job);
    return;
  }
  respond_ipp(context, IPP_STATUS_OK, nullptr);
  answer_job(context, job, true);
}

void finish_document_uri(RequestContext& context, const JobPtr& shared_job) {
  Job& job = *shared_job;
  ipp_t* request = context.request.get();
  if (has_document_data(context)) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kUnexpectedDocumentData);
    abort_job(context, job);
    return;
  }
  ipp_attribute_t* uri_attr = find_attribute(request, "document-uri", IPP_TAG_URI);
  if (!uri_attr) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kMissingDocumentUri);
    abort_job(context, job);
    return;
  }
  if (ippGetCount(uri_attr) != 1) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kTooManyDocumentUris);
    abort_job(context, job);
    return;
  }

  const char* uri = ippGetString(uri_attr, 0, nullptr);
  char scheme[256], user[256], host[256], resource[1024];
  int port = 0;
  http_uri_status_t split =
      httpSeparateURI(HTTP_URI_CODING_ALL, uri ? uri : "", scheme, sizeof(scheme), user,
                      sizeof(user), host, sizeof(host), &port, resource, sizeof(resource));
  if (split < HTTP_URI_STATUS_OK) {
    respond_ipp(context, IPP_STATUS_ERROR_BAD_REQUEST, messages::kBadDocumentUri,
                httpURIStatusString(split));
    abort_job(context, job);
    return;
  }

  // The time limit counts from here: a "file" being opened, an "http"
  // connect and the whole body.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(DocumentTimeoutMs);
  bool is_file = !strcmp(scheme, "file");
  UniqueFd source;
  if (is_file) {
    source = open_file_uri(context, resource);
    if (!source) {
      abort_job(context, job);
      return;
    }
  } else if (strcmp(scheme, "http")) {
    respond_ipp(context, IPP_STATUS_ERROR_URI_SCHEME, messages::kUriSchemeNotSupported, scheme);
    abort_job(context, job);
    return;
  }

  char path[1024];
  UniqueFd fd = open_spool_file(context, job, path, sizeof(path));
  if (!fd) {
    abort_job(context, job);
    return;
  }
  Copy outcome = is_file ? copy_file_uri(context, job, source.get(), fd.get(), deadline)
                         : copy_http_uri(context, job, host, port, resource, fd.get(), deadline);
  source.Reset();
  if (end_unfinished_copy(context, job, outcome, fd, path, false,
                          IPP_STATUS_ERROR_DOCUMENT_ACCESS) ||
      !store_document(context, job, std::move(fd), path, false))
    return;
  process_job(job);
  respond_ipp(context, IPP_STATUS_OK, nullptr);
  answer_job(context, job, false);
}

}  // namespace quillpost
