// Memory operations for secrets: a comparison whose running time does not
// depend on where two byte ranges differ, and a wipe the compiler cannot
// drop as a dead store. Header-only so the module links nothing extra.
#pragma once

#include <cstddef>

namespace quillpost::pam {

// Returns 0 when the `length` bytes at `a` and `b` are equal, else 1. Every
// byte is read whatever the earlier bytes held, so timing reveals nothing
// about the position of a difference.
inline int ConstantTimeDiffers(const void* a, const void* b, std::size_t length) noexcept {
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char difference = 0;
  for (std::size_t i = 0; i < length; ++i) difference |= x[i] ^ y[i];
  return difference != 0;
}

// Sets the `length` bytes at `data` to zero, one byte at a time, through a
// volatile pointer so the stores stay even when the memory is never read
// again.
inline void SecureWipe(void* data, std::size_t length) noexcept {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = 0;
}

}  // namespace quillpost::pam
