// compression, document-format and automatic typing of a request's document.
#include "document_attributes.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "document_transfer.h"
#include "printer.h"
#include "request_context.h"
#include "server_log.h"
#include "server_messages.h"
#include "server_settings.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

// What the checks need of the printer's attributes, copied so that no lock
// is held while the body is peeked at.
struct DocumentCapabilities {
  StringSet compressions;
  std::string default_format = "application/octet-stream";
  bool has_supported_formats = false;
  StringSet supported_formats;
};

StringSet strings_of(ipp_attribute_t* attr) {
  StringSet values;
  for (int i = 0; attr && i < ippGetCount(attr); ++i)
    if (const char* value = ippGetString(attr, i, nullptr)) values.emplace(value);
  return values;
}

DocumentCapabilities document_capabilities(const Printer& printer) {
  DocumentCapabilities caps;
  std::shared_lock guard(printer.lock);
  ipp_t* attrs = printer.attributes.get();
  if (!attrs) return caps;
  caps.compressions = strings_of(find_attribute(attrs, "compression-supported", IPP_TAG_ZERO));
  if (ipp_attribute_t* attr = find_attribute(attrs, "document-format-default", IPP_TAG_MIMETYPE))
    caps.default_format = ippGetString(attr, 0, nullptr);
  if (ipp_attribute_t* attr = find_attribute(attrs, "document-format-supported", IPP_TAG_ZERO)) {
    caps.has_supported_formats = true;
    caps.supported_formats = strings_of(attr);
  }
  return caps;
}

// Accepts "compression" and turns on decompression of the body; false when
// the attribute was reported.
bool check_compression(RequestContext& context, ipp_attribute_t* attr,
                       const DocumentCapabilities& caps) {
  int op = context.operation_id;
  const char* value = ippGetString(attr, 0, nullptr);
  bool accepted =
      ippGetCount(attr) == 1 && ippGetValueTag(attr) == IPP_TAG_KEYWORD &&
      ippGetGroupTag(attr) == IPP_TAG_OPERATION &&
      (op == IPP_OP_PRINT_JOB || op == IPP_OP_VALIDATE_JOB || op == IPP_OP_SEND_DOCUMENT) &&
      value && caps.compressions.count(value);
  if (!accepted) {
    respond_unsupported(context, attr);
    return false;
  }
  log_printf("%s %s compression=\"%s\"\n", context.peer_name,
             ippOpString(static_cast<ipp_op_t>(op)), value);
  ippAddString(context.request.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "compression-supplied", nullptr,
               value);
  if (strcmp(value, "none")) {
    if (Verbosity) log_printf("Receiving job file with \"%s\" compression.\n", value);
    // The document is inflated as it is read, so the spool file holds the
    // plain document and its typing sees its first bytes.
    context.document.set_compression(value);
  }
  return true;
}

}  // namespace

const char* detect_document_format(const unsigned char header[8]) {
  if (!memcmp(header, "%PDF", 4)) return "application/pdf";
  if (!memcmp(header, "%!", 2)) return "application/postscript";
  if (header[0] == 0xFF && header[1] == 0xD8 && header[2] == 0xFF && header[3] >= 0xE0 &&
      header[3] <= 0xEF)
    return "image/jpeg";
  if (header[0] == 0x89 && !memcmp(header + 1, "PNG", 3)) return "image/png";
  // PWG raster streams begin with the sync word "RaS2"; the upper-case form
  // is accepted as well for senders that write it that way.
  if (!memcmp(header, "RaS2", 4) || !memcmp(header, "RAS2", 4)) return "image/pwg-raster";
  if (!memcmp(header, "UNIRAST", 8)) return "image/urf";  // with its terminating zero
  return nullptr;
}

bool valid_doc_attributes(RequestContext& context) {
  ipp_t* request = context.request.get();
  int op = context.operation_id;
  const char* op_name = ippOpString(static_cast<ipp_op_t>(op));
  DocumentCapabilities caps = document_capabilities(*context.printer);
  bool valid = true;

  if (ipp_attribute_t* attr = find_attribute(request, "compression", IPP_TAG_ZERO))
    valid = check_compression(context, attr, caps);

  std::string format;
  bool have_format = false;
  bool format_reported = false;
  bool format_supplied = false;
  ipp_attribute_t* format_attr = find_attribute(request, "document-format", IPP_TAG_ZERO);
  if (format_attr) {
    if (ippGetCount(format_attr) == 1 && ippGetValueTag(format_attr) == IPP_TAG_MIMETYPE &&
        ippGetGroupTag(format_attr) == IPP_TAG_OPERATION) {
      format = ippGetString(format_attr, 0, nullptr);
      have_format = true;
      format_supplied = true;
      log_printf("%s %s document-format=\"%s\"\n", context.peer_name, op_name, format.c_str());
      ippAddString(request, IPP_TAG_JOB, IPP_TAG_MIMETYPE, "document-format-supplied", nullptr,
                   format.c_str());
    } else {
      respond_unsupported(context, format_attr);
      valid = false;
      format_reported = true;
    }
  } else {
    format = caps.default_format;
    have_format = true;
    format_attr = ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format",
                               nullptr, format.c_str());
  }

  if (have_format && format == "application/octet-stream" &&
      (op == IPP_OP_PRINT_JOB || op == IPP_OP_SEND_DOCUMENT)) {
    unsigned char header[8] = {};
    peek_document_data(context, header, sizeof(header));
    if (respond_corrupt_document(context)) return false;
    if (const char* detected = detect_document_format(header)) {
      format = detected;
      log_printf("%s %s Auto-typed document-format=\"%s\"\n", context.peer_name, op_name, detected);
      ippAddString(request, IPP_TAG_JOB, IPP_TAG_MIMETYPE, "document-format-detected", nullptr,
                   detected);
    } else {
      have_format = false;
    }
  }

  // Validate-Job carries no document, so an announced octet-stream cannot be
  // typed yet. Accepting it would let the client go on to a Send-Document
  // that is refused only then, and CUPS's ipp backend records that refusal
  // as a completed job with nothing printed; refused here, the sender ends
  // the job visibly as failed instead. A Validate-Job without a format keeps
  // the default and passes.
  if (op == IPP_OP_VALIDATE_JOB && format_supplied && format == "application/octet-stream") {
    respond_ipp(context, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                messages::kUntypedValidation);
    ipp_attribute_t* copy = copy_attribute(context.response.get(), format_attr);
    ippSetGroupTag(context.response.get(), &copy, IPP_TAG_UNSUPPORTED_GROUP);
    valid = false;
    format_reported = true;
  }

  if (op != IPP_OP_CREATE_JOB && !format_reported && caps.has_supported_formats &&
      (!have_format || !caps.supported_formats.count(format))) {
    respond_unsupported(context, format_attr);
    valid = false;
  }

  if (ipp_attribute_t* attr = find_attribute(request, "document-name", IPP_TAG_NAME))
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, "document-name-supplied", nullptr,
                 ippGetString(attr, 0, nullptr));

  return valid;
}

}  // namespace quillpost
