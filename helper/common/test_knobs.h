// Waits and limits that the test build may shorten, so that a test of what
// happens when one runs out ends quickly. The product build ignores them.
#pragma once

#include <chrono>

namespace quillpost::helper {

// In the test build (QP_HELPER_TEST_BUILD): the positive number of
// milliseconds in the environment variable `variable`, when it holds one.
// Otherwise, and always in the product build, `product`.
std::chrono::milliseconds TestKnobMilliseconds(const char* variable,
                                               std::chrono::milliseconds product);

}  // namespace quillpost::helper
