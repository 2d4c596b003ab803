// Every "status-message" the server answers an IPP request with. Clients
// and tests see them: change none without need. Texts with conversions are
// printf formats for respond_ipp, checked against their arguments there.
#pragma once

namespace quillpost::messages {

// Request envelope and target.
inline constexpr char kBadVersion[] = "Bad request version number %d.%d.";
inline constexpr char kBadRequestId[] = "Bad request-id %d.";
inline constexpr char kNoAttributes[] = "No attributes in request.";
inline constexpr char kGroupsOutOfOrder[] = "Attribute groups are out of order (%x < %x).";
inline constexpr char kMissingRequiredAttributes[] = "Missing required attributes.";
inline constexpr char kUnsupportedCharset[] = "Unsupported character set \"%s\".";
// The attribute name ("printer-uri", "job-uri") and its value.
inline constexpr char kBadTargetValue[] = "Bad %s value '%s'.";
inline constexpr char kTargetNotFound[] = "%s %s not found.";
inline constexpr char kOperationNotSupported[] = "Operation not supported.";
// The most "requested-attributes" values answered.
inline constexpr char kTooManyRequestedAttributes[] =
    "Too many requested-attributes values (at most %d).";
// The attribute name, "1setOf " or nothing, and the value tag's name.
inline constexpr char kUnsupportedValue[] = "Unsupported %s %s%s value.";

// Jobs.
inline constexpr char kPrinterBusy[] = "Currently printing another job.";
inline constexpr char kJobDoesNotExist[] = "Job does not exist.";
inline constexpr char kJobNotFound[] = "Job not found.";
inline constexpr char kJobNotPending[] = "Job is not in a pending state.";
inline constexpr char kMultipleDocuments[] = "Multiple document jobs are not supported.";
inline constexpr char kMissingLastDocument[] = "Missing required last-document attribute.";
inline constexpr char kLastDocumentGroup[] =
    "The last-document attribute is not in the operation group.";
inline constexpr char kNoFile[] = "No file in request.";
inline constexpr char kUnexpectedDocumentData[] = "Unexpected document data following request.";
inline constexpr char kWhichJobsNotSupported[] = "The which-jobs value \"%s\" is not supported.";
inline constexpr char kMyJobsNeedsUser[] = "Need requesting-user-name with my-jobs.";
// The job id and the state it is in: "completed", "aborted" or "canceled".
inline constexpr char kCannotCancel[] = "Job #%d is already %s - can't cancel.";
inline constexpr char kCannotClose[] = "Job #%d is %s - can't close.";
inline constexpr char kAlreadyClosed[] = "Job #%d is already closed.";
// Cancel-My-Jobs' refusals of a listed job id.
inline constexpr char kListedJobDoesNotExist[] = "Job #%d does not exist.";
inline constexpr char kListedJobNotOwned[] = "Job #%d is not owned by you.";
inline constexpr char kBadJobIds[] = "Bad job-ids attribute.";
// The limits: values and kilobytes.
inline constexpr char kTooManyJobAttributes[] = "Job attributes exceed %d values or %d kilobytes.";

// Documents.
inline constexpr char kUntypedValidation[] =
    "Cannot validate an untyped document; send its own document-format.";
inline constexpr char kCorruptCompressedDocument[] = "Compressed document data is corrupt.";
inline constexpr char kCannotCreatePrintFile[] = "Unable to create print file: %s";
inline constexpr char kCannotWritePrintFile[] = "Unable to write print file: %s";
inline constexpr char kCannotReadPrintFile[] = "Unable to read print file.";
inline constexpr char kCannotProcessJob[] = "Unable to process job.";
inline constexpr char kMissingDocumentUri[] = "Missing document-uri.";
inline constexpr char kTooManyDocumentUris[] = "Too many document-uri values.";
inline constexpr char kBadDocumentUri[] = "Bad document-uri: %s";
inline constexpr char kUriSchemeNotSupported[] = "URI scheme \"%s\" not supported.";
inline constexpr char kCannotAccessUri[] = "Unable to access URI: %s";
inline constexpr char kCannotConnect[] = "Unable to connect to %s: %s";
inline constexpr char kCannotGetUri[] = "Unable to GET URI: %s";
// The limit in kilobytes (MaxJobKOctets).
inline constexpr char kDocumentTooLarge[] = "Document is larger than %d kilobytes.";
inline constexpr char kDocumentTimedOut[] = "Document did not arrive in time.";

}  // namespace quillpost::messages
