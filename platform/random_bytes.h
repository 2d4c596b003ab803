// Bytes from the operating system's cryptographic random source.
#pragma once

#include <cstddef>

namespace quillpost::platform {

// Fills `size` bytes at `out`; false when the source failed.
bool RandomBytes(void* out, size_t size);

}  // namespace quillpost::platform
