// The server's wall clock. Job times and the history clean-up read it here so
// tests can move time without sleeping.
#pragma once

#include <ctime>

namespace quillpost {

using ClockFunction = time_t (*)();

// Seconds since the epoch from the current clock (time() unless replaced).
time_t current_time();
// Replaces the clock; null restores time(). For tests only; not thread-safe
// against concurrent readers.
void set_clock_for_testing(ClockFunction clock);

}  // namespace quillpost
