#pragma once

// The service manager's notification protocol (systemd's sd_notify): state
// lines such as "READY=1" sent as one datagram to the unix socket named by
// NOTIFY_SOCKET, and the watchdog that expects "WATCHDOG=1" at least every
// WATCHDOG_USEC microseconds. Without NOTIFY_SOCKET every call does nothing.

#include <chrono>
#include <string_view>

#include "platform/base/error.h"

namespace halvane {

// Takes NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID from the environment
// and removes them, so that no child (a package tool, its maintainer scripts)
// inherits them. The watchdog is on when WATCHDOG_USEC is a positive number
// and WATCHDOG_PID, if set, names this process.
void adoptServiceManager();

// Sends `state` ("READY=1", "STOPPING=1", "STATUS=...") to the service
// manager; nothing without a socket. Errors: "notify NAME: " and the cause.
Status notifyServiceManager(std::string_view state);

// Sends "WATCHDOG=1" when a quarter of the watchdog interval has passed since
// the last one; cheap enough to call from every bounded wait.
void feedWatchdog();

// How long a wait may last before it must feed the watchdog: a quarter of
// its interval, or an hour when there is no watchdog.
std::chrono::milliseconds longestWaitWithoutFeeding();

}  // namespace halvane
