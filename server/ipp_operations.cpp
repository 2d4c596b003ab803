#include "ipp_operations.h"

namespace quillpost {
namespace {

struct IppOperation {
  ipp_op_t id;
  IppHandler handler;
};

// Job submission and control (Print-Job, Print-URI, Validate-Job, Create-Job,
// Send-Document, Send-URI, Cancel-Job, Close-Job, Identify-Printer) join this
// table as their handlers arrive; until then they are not supported.
constexpr IppOperation kOperations[] = {
    {IPP_OP_GET_JOB_ATTRIBUTES, ipp_get_job_attributes},
    {IPP_OP_GET_JOBS, ipp_get_jobs},
    {IPP_OP_GET_PRINTER_ATTRIBUTES, ipp_get_printer_attributes},
};

}  // namespace

IppHandler find_ipp_handler(int operation) {
  for (const IppOperation& op : kOperations)
    if (op.id == operation) return op.handler;
  return nullptr;
}

}  // namespace quillpost
