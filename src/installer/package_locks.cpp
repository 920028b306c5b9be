/*
 * Repeats a package command while its output shows a lock held by another process, until the bound
 * is used up or a stop request comes. Each try gets the seconds still left, the first wait is
 * announced once, and giving up replaces the command's error with one that names the lock and
 * keeps the old cause.
 */
#include "installer/package_locks.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/os/log.h"
#include "platform/os/stop_signal.h"

namespace halvane::installer {
namespace {

// Uses minutes only for whole ones: 300 seconds give "5 minutes", 60 give "1 minute", 90 stay "90
// seconds".
std::string describe(std::chrono::seconds duration) {
  using std::chrono::minutes;
  if (duration >= minutes(1) && duration % minutes(1) == std::chrono::seconds(0)) {
    const auto count = std::chrono::duration_cast<minutes>(duration).count();
    return fmt::format("{} minute{}", count, count == 1 ? "" : "s");
  }
  return fmt::format("{} second{}", duration.count(), duration.count() == 1 ? "" : "s");
}

}  // namespace

std::string waitingForLock(const packages::HeldLock& lock, std::chrono::seconds bound) {
  const std::string by = lock.holder.empty() ? "" : fmt::format(" (held by {})", lock.holder);
  return fmt::format("Waiting up to {} for {}{}", describe(bound), lock.lock, by);
}

std::string lockStillHeld(const packages::HeldLock& lock, std::chrono::seconds bound,
                          std::string_view cause) {
  const std::string by = lock.holder.empty() ? "" : fmt::format(" (by {})", lock.holder);
  return fmt::format("{} is still held after {}{}: {}", lock.lock, describe(bound), by, cause);
}

CommandRun runWaitingForLocks(
    const SecureCommandExecutor& executor, std::string_view tool,
    const std::function<std::vector<std::string>(int64_t secondsLeft)>& commandFor,
    const std::function<std::optional<packages::HeldLock>(std::string_view output)>& lockIn,
    const LockWait& wait, const log::Sink& notices) {
  const Clock& clock = *wait.clock;
  const Duration start = clock.monotonic();
  bool announced = false;
  for (;;) {
    // Rounded up, so 0.6 seconds left count as 1, and held at 0 for a pause that overran the
    // bound.
    const Duration left = wait.bound - (clock.monotonic() - start);
    const int64_t secondsLeft =
        std::max<int64_t>(0, std::chrono::ceil<std::chrono::seconds>(left).count());
    CommandRun run = executor.executeCommand(tool, commandFor(secondsLeft));
    if (run.ok()) return run;
    const std::optional<packages::HeldLock> lock = lockIn(run.result.stdoutText);
    if (!lock) return run;
    const auto giveUp = [&](std::chrono::seconds waited) {
      const std::string cause = run.error->message;
      run.error = Error{lockStillHeld(*lock, waited, cause)};
      run.result.errorMessage = fmt::format("Command execution failed: {}", *run.error);
      return run;
    };
    // Gives up when the next try would start past the bound. With 300 and 5 seconds, a failure at
    // 295 is still retried, one at 296 is not.
    if (clock.monotonic() - start + wait.retryDelay > wait.bound) return giveUp(wait.bound);
    if (!announced) {
      log::tell(notices, log::Severity::info, waitingForLock(*lock, wait.bound));
      announced = true;
    }
    const bool stopped =
        wait.sleep ? wait.sleep(wait.retryDelay) : sleepUnlessStopped(wait.retryDelay);
    // A stop starts no further try.
    if (stopped) {
      // Reports the time really spent, in whole seconds, since the bound was not reached.
      return giveUp(std::chrono::floor<std::chrono::seconds>(clock.monotonic() - start));
    }
  }
}

}  // namespace halvane::installer
