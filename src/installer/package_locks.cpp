#include "installer/package_locks.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/log.h"
#include "platform/stop_signal.h"

namespace halvane::installer {
namespace {

// apt-get names the lock in one of these forms, most telling first; the
// first group is the path, the second (when there is one) the holder.
std::span<const RE2> aptLockMessages() {
  static const RE2 patterns[] = {
      R"(Could not get lock (\S+?)\.? It is held by (process \d+(?: \([^)\n]*\))?))",
      R"(Could not get lock (\S+?)\.?(?:\s|$))",
      R"(Unable to acquire the dpkg frontend lock \(([^)\n]+)\))",
      R"(Unable to lock the administration directory \(([^)\n]+)\))",
      R"(Unable to lock directory (\S+))",
  };
  return patterns;
}

// dnf with exit_on_lock: "RPMDB already locked by 3161", then (from its
// process details) "The application with PID 3161 is: sleep".
const RE2& dnfLockMessage() {
  static const RE2 pattern(R"((\w+) already locked by (\d+))");
  return pattern;
}

std::string describe(std::chrono::seconds duration) {
  using std::chrono::minutes;
  if (duration >= minutes(1) && duration % minutes(1) == std::chrono::seconds(0)) {
    const auto count = std::chrono::duration_cast<minutes>(duration).count();
    return fmt::format("{} minute{}", count, count == 1 ? "" : "s");
  }
  return fmt::format("{} second{}", duration.count(), duration.count() == 1 ? "" : "s");
}

}  // namespace

std::optional<HeldLock> aptLockIn(std::string_view output) {
  for (const RE2& pattern : aptLockMessages()) {
    std::string path;
    std::string holder;
    if (pattern.NumberOfCapturingGroups() == 2 ? RE2::PartialMatch(output, pattern, &path, &holder)
                                               : RE2::PartialMatch(output, pattern, &path)) {
      return HeldLock{.lock = "the lock " + path, .holder = holder};
    }
  }
  return std::nullopt;
}

std::optional<HeldLock> dnfLockIn(std::string_view output) {
  std::string name;
  std::string pid;
  if (!RE2::PartialMatch(output, dnfLockMessage(), &name, &pid)) return std::nullopt;
  HeldLock held{.lock = fmt::format("dnf's {} lock", name), .holder = "process " + pid};
  // A plain search: the number is the tool's output, no part of a pattern.
  const std::string application = "The application with PID " + pid + " is: ";
  if (const size_t at = output.find(application); at != std::string_view::npos) {
    const std::string_view rest = output.substr(at + application.size());
    const std::string_view program = rest.substr(0, rest.find('\n'));
    if (!program.empty()) held.holder += fmt::format(" ({})", program);
  }
  return held;
}

std::string waitingForLock(const HeldLock& lock, std::chrono::seconds bound) {
  const std::string by = lock.holder.empty() ? "" : fmt::format(" (held by {})", lock.holder);
  return fmt::format("Waiting up to {} for {}{}", describe(bound), lock.lock, by);
}

std::string lockStillHeld(const HeldLock& lock, std::chrono::seconds bound,
                          std::string_view cause) {
  const std::string by = lock.holder.empty() ? "" : fmt::format(" (by {})", lock.holder);
  return fmt::format("{} is still held after {}{}: {}", lock.lock, describe(bound), by, cause);
}

CommandRun runWaitingForLocks(
    const SecureCommandExecutor& executor, std::string_view tool,
    const std::function<std::vector<std::string>(int64_t secondsLeft)>& commandFor,
    const std::function<std::optional<HeldLock>(std::string_view output)>& lockIn,
    const LockWait& wait, const log::Sink& notices) {
  const Clock& clock = *wait.clock;
  const Duration start = clock.monotonic();
  bool announced = false;
  for (;;) {
    const Duration left = wait.bound - (clock.monotonic() - start);
    const int64_t secondsLeft =
        std::max<int64_t>(0, std::chrono::ceil<std::chrono::seconds>(left).count());
    CommandRun run = executor.executeCommand(tool, commandFor(secondsLeft));
    if (run.ok()) return run;
    const std::optional<HeldLock> lock = lockIn(run.result.stdoutText);
    if (!lock) return run;
    const auto giveUp = [&](std::chrono::seconds waited) {
      const std::string cause = run.error->message;
      run.error = Error{lockStillHeld(*lock, waited, cause)};
      run.result.errorMessage = fmt::format("Command execution failed: {}", *run.error);
      return run;
    };
    if (clock.monotonic() - start + wait.retryDelay > wait.bound) return giveUp(wait.bound);
    if (!announced) {
      if (notices) notices(log::Severity::info, waitingForLock(*lock, wait.bound));
      announced = true;
    }
    const bool stopped =
        wait.sleep ? wait.sleep(wait.retryDelay) : sleepUnlessStopped(wait.retryDelay);
    // A stop starts no further try.
    if (stopped) {
      return giveUp(std::chrono::floor<std::chrono::seconds>(clock.monotonic() - start));
    }
  }
}

}  // namespace halvane::installer
