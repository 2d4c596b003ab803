// The product's values of what tests change (test_knobs.h).
#include "test_knobs.h"

#include <atomic>

namespace quillpost {
namespace {

// Null means no replacement, so current_time() falls back to time().
std::atomic<ClockFunction> g_clock{nullptr};
std::atomic<SimulatedPrintSeconds> g_simulated_seconds{nullptr};

}  // namespace

void set_clock_for_testing(ClockFunction clock) { g_clock.store(clock); }
ClockFunction clock_for_testing() { return g_clock.load(); }

void set_simulated_print_seconds_for_testing(SimulatedPrintSeconds seconds) {
  g_simulated_seconds.store(seconds);
}
SimulatedPrintSeconds simulated_print_seconds_for_testing() { return g_simulated_seconds.load(); }

// These limits are plain integers without synchronisation, so a change must come before the
// threads that read them start.
int ClientIdleTimeoutMs = 30000;
int RequestHeadTimeoutMs = 30000;
// Handed to httpSetTimeout in seconds: 60000 / 1000.0 is 60.0.
int ReadTimeoutMs = 60000;
int SocketConnectTimeoutMs = 30000;
int DocumentTimeoutMs = 60000;
int CommandStopGraceMs = 5000;
int JobHistoryLimit = 100;

}  // namespace quillpost
