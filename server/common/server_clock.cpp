/*
 * Gives the current time, from a test's clock when one is set.
 */
#include "server_clock.h"

#include "test_knobs.h"

namespace quillpost {

time_t current_time() {
  ClockFunction clock = clock_for_testing();
  return clock ? clock() : time(nullptr);
}

}  // namespace quillpost
