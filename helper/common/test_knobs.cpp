/*
 * Looks the override up afresh at each call and otherwise hands back the caller's value.
 */
#include "test_knobs.h"

#include <cstdlib>

namespace quillpost::helper {

std::chrono::milliseconds TestKnobMilliseconds(const char* variable,
                                               std::chrono::milliseconds product) {
#ifdef QP_HELPER_TEST_BUILD
  if (const char* text = std::getenv(variable); text && *text) {
    char* end = nullptr;
    const long milliseconds = std::strtol(text, &end, 10);
    // The whole text must be a positive number: "250" gives 250 ms, while "250ms", "0" and "-5"
    // fall through to `product`.
    if (*end == '\0' && milliseconds > 0) return std::chrono::milliseconds(milliseconds);
  }
#else
  (void)variable;
#endif
  return product;
}

}  // namespace quillpost::helper
