/*
 * Turns each operation into one IPP exchange over an open libcups connection and reduces the
 * answer to an IppOutcome. Requests start in NewRequest and end in OutcomeOf. Those without a
 * document go through cupsDoRequest, while Print-Job and Send-Document share SendWithDocument,
 * which streams the body behind the IPP message. For a job built in steps, CreateJob comes first,
 * because SendDocument and WaitForJobEnd need the id from its answer.
 */
#include "ipp_requests.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <thread>

namespace quillpost::bench {
namespace {

// ippNewRequest has already put the charset and language attributes in front, so printer-uri
// follows them in the order IPP demands. Callers append their own operation attributes afterwards.
IppPtr NewRequest(ipp_op_t op, const IppTarget& target) {
  IppPtr request(ippNewRequest(op));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               target.printer_uri.c_str());
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               "bench");
  return request;
}

std::string StatusText(ipp_status_t status) {
  char text[160];
  std::snprintf(text, sizeof text, "0x%04x %s", static_cast<unsigned>(status),
                ippErrorString(status));
  return text;
}

// Reads the outcome of a finished exchange; `response` may be null when no
// IPP answer arrived (then the connection says why).
IppOutcome OutcomeOf(http_t* http, IppPtr response) {
  IppOutcome outcome;
  if (!response) {
    // `answered` stays false here, so ok() is false whatever status cupsLastError reports.
    outcome.status = cupsLastError();
    outcome.text = "no IPP answer; HTTP status " + std::to_string(httpGetStatus(http));
    if (int error = httpError(http)) outcome.text += ", " + std::string(std::strerror(error));
    return outcome;
  }
  outcome.answered = true;
  outcome.status = ippGetStatusCode(response.get());
  outcome.text = StatusText(outcome.status);
  // An answer without a job-id leaves 0, which SendDocument takes as "not given".
  if (ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER)) {
    outcome.job_id = ippGetInteger(id, 0);
  }
  if (ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM)) {
    outcome.job_state = ippGetInteger(state, 0);
  }
  return outcome;
}

// Sends a request whose document follows in the same HTTP body.
IppOutcome SendWithDocument(http_t* http, IppPtr request, const IppTarget& target, size_t bytes) {
  // The HTTP length covers the IPP message and the document together: a 200-byte message with a
  // 4096-byte document announces 4296.
  size_t length = ippLength(request.get()) + bytes;
  // Unlike cupsDoRequest, cupsSendRequest does not free the request, so the IppPtr keeps ownership
  // until this function returns.
  http_status_t status = cupsSendRequest(http, request.get(), target.resource.c_str(), length);
  if (status == HTTP_STATUS_CONTINUE) {
    // The lambda stores each write's result in the outer `status`; anything but CONTINUE stops the
    // stream, and the answer is then read as usual.
    StreamBody(bytes, [&](const char* data, size_t n) {
      status = cupsWriteRequestData(http, data, n);
      return status == HTTP_STATUS_CONTINUE;
    });
  }
  // An early refusal (for instance an unsupported operation) still carries an
  // IPP answer, which cupsGetResponse reads.
  return OutcomeOf(http, IppPtr(cupsGetResponse(http, target.resource.c_str())));
}

}  // namespace

std::string IppOutcome::Failure(const std::string& op) const {
  if (unsupported()) return op + " not supported by this server build (" + text + ")";
  if (!answered) return op + " not answered by this server build (" + text + ")";
  return op + " failed (" + text + ")";
}

IppTarget MakeTarget(int port, const std::string& resource) {
  IppTarget target;
  target.port = port;
  target.resource = resource;
  target.printer_uri = "ipp://" + target.host + ":" + std::to_string(port) + resource;
  return target;
}

HttpPtr ConnectTo(const IppTarget& target) {
  // The 1 asks for a blocking connection, and 5000 limits the connect itself in milliseconds,
  // separately from the answer timeout set below.
  HttpPtr http(httpConnect2(target.host.c_str(), target.port, nullptr, AF_INET,
                            HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr));
  // A stalled answer fails its request instead of holding up the whole run.
  if (http)
    httpSetTimeout(
        http.get(), kAnswerTimeoutSeconds, [](http_t*, void*) { return 0; }, nullptr);
  return http;
}

IppOutcome GetPrinterAttributes(http_t* http, const IppTarget& target, const char* requested) {
  IppPtr request = NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, target);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               requested);
  // cupsDoRequest consumes the request.
  return OutcomeOf(http, IppPtr(cupsDoRequest(http, request.release(), target.resource.c_str())));
}

IppOutcome PrintJobStream(http_t* http, const IppTarget& target, size_t bytes) {
  IppPtr request = NewRequest(IPP_OP_PRINT_JOB, target);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "bench-stream");
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "image/pwg-raster");
  return SendWithDocument(http, std::move(request), target, bytes);
}

IppOutcome CreateJob(http_t* http, const IppTarget& target) {
  IppPtr request = NewRequest(IPP_OP_CREATE_JOB, target);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "bench-cycle");
  return OutcomeOf(http, IppPtr(cupsDoRequest(http, request.release(), target.resource.c_str())));
}

IppOutcome SendDocument(http_t* http, const IppTarget& target, int job_id, size_t bytes) {
  IppPtr request = NewRequest(IPP_OP_SEND_DOCUMENT, target);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "image/pwg-raster");
  // Tells the server that no further document follows, so the job can run to its end instead of
  // waiting for more input.
  ippAddBoolean(request.get(), IPP_TAG_OPERATION, "last-document", 1);
  IppOutcome outcome = SendWithDocument(http, std::move(request), target, bytes);
  // Keeps the id usable for the caller even when the answer does not repeat it.
  if (outcome.job_id == 0) outcome.job_id = job_id;
  return outcome;
}

IppOutcome GetJobState(http_t* http, const IppTarget& target, int job_id) {
  IppPtr request = NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, target);
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "job-state");
  return OutcomeOf(http, IppPtr(cupsDoRequest(http, request.release(), target.resource.c_str())));
}

IppOutcome WaitForJobEnd(http_t* http, const IppTarget& target, int job_id,
                         std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    IppOutcome outcome = GetJobState(http, target, job_id);
    // The final states are the highest numbers: 7 canceled, 8 aborted, 9 completed. A job still
    // processing (5), or an answer without job-state (0), is polled again.
    if (!outcome.ok() || outcome.job_state >= IPP_JSTATE_CANCELED) return outcome;
    // Checked after the query, so the job is asked about at least once even if the deadline has
    // already passed.
    if (std::chrono::steady_clock::now() >= deadline) return outcome;
    // A job that ends just after a poll is noticed only at the next one, so a longer pause would
    // inflate the measured cycle time.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

const char* BodyPiece() {
  // Built once, on the first call, and reused for each piece, so filling the buffer does not weigh
  // on every write.
  static const std::array<char, kBodyPiece> piece = [] {
    std::array<char, kBodyPiece> p{};
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>('A' + i % 26);
    // Overwrites the leading "ABCD", so the letters resume with 'E' at offset 4. As StreamBody
    // sends the same piece again, the magic recurs every 64 KiB in longer documents.
    std::memcpy(p.data(), "RAS2", 4);
    return p;
  }();
  return piece.data();
}

}  // namespace quillpost::bench
