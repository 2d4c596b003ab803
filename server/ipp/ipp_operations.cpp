/*
 * Looks operation codes up in one constant table by linear scan. The authentication question and
 * the dispatch share that lookup, so both agree on which codes are supported. Dispatch hands the
 * request context to the row's handler, or answers with an IPP error when no row matches.
 */
#include "ipp_operations.h"

#include "job_operations.h"
#include "printer_query.h"
#include "server_messages.h"

namespace quillpost {
namespace {

constexpr IppOperation kOperations[] = {
    {IPP_OP_PRINT_JOB, ipp_print_job, true},
    {IPP_OP_PRINT_URI, ipp_print_uri, true},
    {IPP_OP_VALIDATE_JOB, ipp_validate_job, true},
    {IPP_OP_CREATE_JOB, ipp_create_job, true},
    {IPP_OP_SEND_DOCUMENT, ipp_send_document, true},
    {IPP_OP_SEND_URI, ipp_send_uri, true},
    {IPP_OP_CANCEL_JOB, ipp_cancel_job, true},
    {IPP_OP_GET_JOB_ATTRIBUTES, ipp_get_job_attributes, true},
    {IPP_OP_GET_JOBS, ipp_get_jobs, true},
    {IPP_OP_GET_PRINTER_ATTRIBUTES, ipp_get_printer_attributes, false},
    {IPP_OP_CANCEL_MY_JOBS, ipp_cancel_my_jobs, true},
    {IPP_OP_CLOSE_JOB, ipp_close_job, true},
    {IPP_OP_IDENTIFY_PRINTER, ipp_identify_printer, true},
};

}  // namespace

const IppOperation* find_ipp_operation(int operation) {
  // Rows have static storage, so the returned pointer stays valid for the whole run.
  for (const IppOperation& op : kOperations)
    if (op.id == operation) return &op;
  return nullptr;
}

bool operation_needs_authentication(int operation) {
  const IppOperation* op = find_ipp_operation(operation);
  // An unknown code has no row to read, so null is tested first.
  return !op || op->needs_authentication;
}

void run_ipp_operation(RequestContext& context) {
  if (const IppOperation* op = find_ipp_operation(context.operation_id))
    op->handler(context);
  else
    respond_ipp(context, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED,
                messages::kOperationNotSupported);
}

}  // namespace quillpost
