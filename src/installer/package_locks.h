#pragma once

// Waiting for the locks of the package tools that another process holds
// (unattended-upgrades, apt-daily, an operator's apt-get or dnf), up to a
// bound.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/command_executor.h"
#include "packages/held_locks.h"
#include "platform/base/time.h"
#include "platform/os/log.h"

namespace halvane::installer {

// How long a package command waits for a lock held by someone else.
inline constexpr std::chrono::seconds kPackageLockWait = std::chrono::minutes(5);

// The bound, the pause between tries and the clock and sleep they are
// measured with; tests give their own.
struct LockWait {
  std::chrono::seconds bound = kPackageLockWait;
  // Between tries of a command that failed on a lock.
  std::chrono::seconds retryDelay = std::chrono::seconds(5);
  const Clock* clock = &systemClock();
  // Sleeps, and answers true when a stop request ended the sleep; empty:
  // sleepUnlessStopped, which also feeds the service manager's watchdog.
  std::function<bool(std::chrono::seconds)> sleep;
};

// The log line of a command that waits: "Waiting up to 5 minutes for the
// lock PATH (held by process N (NAME))".
std::string waitingForLock(const packages::HeldLock& lock, std::chrono::seconds bound);

// The error of a command that still failed on the lock at the bound: "the
// lock PATH is still held after 5 minutes (by process N (NAME)): CAUSE".
std::string lockStillHeld(const packages::HeldLock& lock, std::chrono::seconds bound,
                          std::string_view cause);

// Runs `tool` through the executor with the arguments `commandFor` gives for
// the whole seconds left of the wait, and runs it again after a pause while
// it fails on a lock that `lockIn` finds in its output, until the wait's
// bound. The first wait is told to `notices` (waitingForLock). A command
// that still fails on a lock at the bound gets lockStillHeld() as its error
// (the result's errorMessage
// "Command execution failed: " and it); any other outcome is returned as the
// executor gave it.
CommandRun runWaitingForLocks(
    const SecureCommandExecutor& executor, std::string_view tool,
    const std::function<std::vector<std::string>(int64_t secondsLeft)>& commandFor,
    const std::function<std::optional<packages::HeldLock>(std::string_view output)>& lockIn,
    const LockWait& wait, const log::Sink& notices);

}  // namespace halvane::installer
