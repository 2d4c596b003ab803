#include "ipp_operations.h"

namespace quillpost {
namespace {

struct IppOperation {
  ipp_op_t id;
  IppHandler handler;
};

constexpr IppOperation kOperations[] = {
    {IPP_OP_PRINT_JOB, ipp_print_job},
    {IPP_OP_PRINT_URI, ipp_print_uri},
    {IPP_OP_VALIDATE_JOB, ipp_validate_job},
    {IPP_OP_CREATE_JOB, ipp_create_job},
    {IPP_OP_SEND_DOCUMENT, ipp_send_document},
    {IPP_OP_SEND_URI, ipp_send_uri},
    {IPP_OP_CANCEL_JOB, ipp_cancel_job},
    {IPP_OP_GET_JOB_ATTRIBUTES, ipp_get_job_attributes},
    {IPP_OP_GET_JOBS, ipp_get_jobs},
    {IPP_OP_GET_PRINTER_ATTRIBUTES, ipp_get_printer_attributes},
    {IPP_OP_CANCEL_MY_JOBS, ipp_cancel_my_jobs},
    {IPP_OP_CLOSE_JOB, ipp_close_job},
    {IPP_OP_IDENTIFY_PRINTER, ipp_identify_printer},
};

}  // namespace

IppHandler find_ipp_handler(int operation) {
  for (const IppOperation& op : kOperations)
    if (op.id == operation) return op.handler;
  return nullptr;
}

}  // namespace quillpost
