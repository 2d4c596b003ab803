// Everything tests change in the server so that waits take milliseconds
// instead of minutes: the clock, the simulated print time, the time limits
// and the length of the job history. The product leaves each at its
// default; a test sets them before it starts the threads that read them.
#pragma once

#include <ctime>

namespace quillpost {

// Replaces the clock that current_time() reads; null restores time(). Not
// thread-safe against concurrent readers.
using ClockFunction = time_t (*)();
void set_clock_for_testing(ClockFunction clock);
// The clock set for testing, or null.
ClockFunction clock_for_testing();

// Replaces how many seconds a job takes without a print command (5 to 15 at
// random); null restores the random choice.
using SimulatedPrintSeconds = int (*)();
void set_simulated_print_seconds_for_testing(SimulatedPrintSeconds seconds);
// The choice set for testing, or null.
SimulatedPrintSeconds simulated_print_seconds_for_testing();

// How long a kept-alive connection may stay idle, in milliseconds (30000).
extern int ClientIdleTimeoutMs;

// Time limits on a request, in milliseconds: for its line, header and IPP
// message together (30000), and for each read or write of the connection
// after that, such as a piece of the document (60000).
extern int RequestHeadTimeoutMs;
extern int ReadTimeoutMs;

// How long a "socket" device connect may take, in milliseconds (30000).
extern int SocketConnectTimeoutMs;

// How long a job's document may take to arrive, in milliseconds (60000):
// pushed after the IPP message, or fetched from its "file" or "http" URI,
// connect included.
extern int DocumentTimeoutMs;

// How long a print command that is being stopped (its job canceled, or the
// server stopping) has between SIGTERM and SIGKILL, in milliseconds (5000).
extern int CommandStopGraceMs;

// How many finished jobs the history keeps at most (100); each also leaves
// it 60 seconds after it finished.
extern int JobHistoryLimit;

}  // namespace quillpost
