#pragma once

// Waiting for the locks of dpkg and apt that another process holds
// (unattended-upgrades, apt-daily, an operator's apt-get), up to a bound.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace halvane::installer {

// How long an APT operation waits for a lock held by someone else.
inline constexpr std::chrono::seconds kPackageLockWait = std::chrono::minutes(5);

// The bound, the pause between tries and the clock and sleep they are
// measured with; tests give their own.
struct LockWait {
  std::chrono::seconds bound = kPackageLockWait;
  // Between tries of a command that failed on a lock apt-get does not wait
  // for by itself (the package lists', the download archive's).
  std::chrono::seconds retryDelay = std::chrono::seconds(5);
  const Clock* clock = &systemClock();
  std::function<void(std::chrono::seconds)> sleep;  // empty: the thread sleeps
};

// A lock apt-get could not get.
struct HeldLock {
  std::string path;
  std::string holder;  // "process 4711 (unattended-upgr)"; empty when apt-get did not say
};

// The lock that apt-get's output says it could not get ("Could not get lock
// PATH. It is held by process N (NAME)", "Unable to acquire the dpkg frontend
// lock (PATH)", "Unable to lock directory PATH"), if any.
std::optional<HeldLock> heldLockIn(std::string_view output);

// The log line of a command that waits for the lock: "Waiting up to 5 minutes
// for the package lock PATH (held by process N (NAME))".
std::string waitingForLock(const HeldLock& lock, std::chrono::seconds bound);

// The error of a command that still failed on the lock at the bound:
// "lock PATH still held after 5 minutes (by process N (NAME)): CAUSE".
std::string lockStillHeld(const HeldLock& lock, std::chrono::seconds bound, std::string_view cause);

}  // namespace halvane::installer
