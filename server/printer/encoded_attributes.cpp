#include "encoded_attributes.h"

#include <mutex>

#include "cups_ptr.h"
#include "ipp_encoding.h"
#include "printer.h"
#include "request_context.h"
#include "shared_ipp.h"

namespace quillpost {
namespace {

// Every attribute the answer for "all" carries, encoded without the
// message's header, group tag and end tag.
std::shared_ptr<const std::string> encode(Printer& printer) {
  auto bytes = std::make_shared<std::string>();
  if (!printer.attributes) return bytes;
  IppPtr copy(ippNew());
  AttributeFilter filter{nullptr, IPP_TAG_ZERO};
  copy_attributes(copy.get(), printer.attributes.get(), filter_cb_adapter, &filter);
  if (!ippFirstAttribute(copy.get())) return bytes;
  for (ipp_attribute_t* attr = ippFirstAttribute(copy.get()); attr;
       attr = ippNextAttribute(copy.get()))
    if (ippGetGroupTag(attr) != IPP_TAG_PRINTER) return nullptr;

  std::string message;
  if (!encode_ipp(copy.get(), message)) return nullptr;
  // Version and request id (8 bytes), the printer group's tag, the
  // attributes, the end tag.
  constexpr size_t kHead = 9;
  if (message.size() < kHead + 1 || message[kHead - 1] != IPP_TAG_PRINTER) return nullptr;
  bytes->assign(message, kHead, message.size() - kHead - 1);
  return bytes;
}

}  // namespace

std::shared_ptr<const std::string> encoded_printer_attributes(Printer& printer) {
  std::lock_guard guard(printer.encoded_lock);
  if (!printer.encoded_attributes_valid) {
    printer.encoded_attributes = encode(printer);
    printer.encoded_attributes_valid = true;
  }
  return printer.encoded_attributes;
}

ipp_t* attributes_to_change(Printer& printer) {
  std::lock_guard guard(printer.encoded_lock);
  printer.encoded_attributes.reset();
  printer.encoded_attributes_valid = false;
  return printer.attributes.get();
}

}  // namespace quillpost
