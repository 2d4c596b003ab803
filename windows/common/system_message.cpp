/*
 * Wraps a FormatMessageW-style call, passed in by the caller, in a fixed buffer.
 */
#include "system_message.h"

namespace quillpost::wintools {

namespace {
constexpr DWORD kMessageCapacity = 256;
}

WString SystemMessage(FormatMessageWFunction format_message, DWORD code) {
  WCHAR buffer[kMessageCapacity] = {};
  const DWORD length =
      format_message(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, kMessageCapacity, nullptr);
  // The length excludes the terminating null, so a valid one stays below 256.
  if (length == 0 || length >= kMessageCapacity) return WString();
  return WString(buffer, length);
}

}  // namespace quillpost::wintools
