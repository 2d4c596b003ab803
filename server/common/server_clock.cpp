#include "server_clock.h"

#include <atomic>

#include "test_knobs.h"

namespace quillpost {
namespace {

std::atomic<ClockFunction> g_clock{nullptr};

}  // namespace

time_t current_time() {
  ClockFunction clock = g_clock.load();
  return clock ? clock() : time(nullptr);
}

void set_clock_for_testing(ClockFunction clock) { g_clock.store(clock); }

}  // namespace quillpost
