// The server's wall clock. Job times and the history clean-up read it here so
// tests can move time without sleeping.
#pragma once

#include <ctime>

namespace quillpost {

// Seconds since the epoch from the current clock (time() unless a test
// replaced it, see test_knobs.h).
time_t current_time();

}  // namespace quillpost
