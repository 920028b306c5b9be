#pragma once

// What SIGTERM and SIGINT do to the agent. The service loop winds down when
// asked to stop: a signal only records the request, waits end early, and the
// process runner starts no child after it. The terminal commands end at once,
// as an interrupt always did, and take the running child's process group
// along (children run in sessions of their own, so a terminal's interrupt no
// longer reaches them by itself).

#include <chrono>

#include <sys/types.h>

#include "platform/base/error.h"

namespace halvane {

enum class StopMode {
  // SIGTERM and SIGINT record a stop request; repeated signals change nothing.
  graceful,
  // SIGTERM, SIGINT and SIGHUP send SIGTERM to the running child's process
  // group and then end the agent by the same signal.
  immediate,
};

// Installs the handlers of `mode`. Fails only when the wake-up pipe or a
// handler cannot be made ("stop signals: " and the cause).
Status handleStopSignals(StopMode mode);

// Whether a stop was requested (graceful mode only).
bool stopRequested();

// The signal that asked for the stop (SIGTERM, SIGINT); 0 while none did.
int stopSignal();

// A descriptor that becomes readable once a stop is requested and stays so;
// -1 unless graceful handling is installed. For waits that must end early.
int stopRequestFd();

// Sleeps for `duration` unless a stop is requested first; true when the stop
// ended it (or had come before). The watchdog is fed along the way. The wait
// is counted down slice by slice rather than read off a clock, so that the
// test preload that shortens sleeps (it knows ppoll) shortens it too.
bool sleepUnlessStopped(std::chrono::milliseconds duration);

// Forgets a stop request, so that one process can test several in turn.
void clearStopRequest();

// The process group of the child that is running (0: none), for the
// immediate mode's handler. Set by the process runner.
void setRunningChildGroup(pid_t group);

}  // namespace halvane
