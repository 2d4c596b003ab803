// What the benchmark's trivial HTTP receivers read from a request head.
#pragma once

#include <strings.h>

#include <cstdlib>
#include <string>

namespace quillpost::bench {

// The Content-Length of a request head, or -1 when it has none.
inline long long ContentLength(const std::string& head) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    static const char kName[] = "content-length:";
    if (strncasecmp(head.c_str() + pos, kName, sizeof kName - 1) == 0) {
      return std::atoll(head.c_str() + pos + sizeof kName - 1);
    }
  }
  return -1;
}

}  // namespace quillpost::bench
