/*
 * Finds in apt-get's output which lock is held and by whom, and words the messages about waiting
 * for it. The patterns are tried in order and the first match fills a HeldLock, whose holder stays
 * empty when the output names none.
 */
#include "installer/apt_locks.h"

#include <span>

#include <fmt/format.h>
#include <re2/re2.h>

namespace halvane::installer {
namespace {

// apt-get names the lock in one of these forms, most telling first; the
// first group is the path, the second (when there is one) the holder.
const std::span<const RE2> lockMessages() {
  // Static, so the patterns are compiled once and the returned span stays valid. The lazy path
  // group followed by \.? leaves out a closing full stop.
  static const RE2 patterns[] = {
      R"(Could not get lock (\S+?)\.? It is held by (process \d+(?: \([^)\n]*\))?))",
      R"(Could not get lock (\S+?)\.?(?:\s|$))",
      R"(Unable to acquire the dpkg frontend lock \(([^)\n]+)\))",
      R"(Unable to lock the administration directory \(([^)\n]+)\))",
      R"(Unable to lock directory (\S+))",
  };
  return patterns;
}

std::string describe(std::chrono::seconds duration) {
  using std::chrono::minutes;
  // Only whole minutes are given as minutes: 300 seconds become "5 minutes", 90 stay "90 seconds".
  if (duration >= minutes(1) && duration % minutes(1) == std::chrono::seconds(0)) {
    const auto count = std::chrono::duration_cast<minutes>(duration).count();
    return fmt::format("{} minute{}", count, count == 1 ? "" : "s");
  }
  return fmt::format("{} second{}", duration.count(), duration.count() == 1 ? "" : "s");
}

}  // namespace

std::optional<HeldLock> heldLockIn(std::string_view output) {
  for (const RE2& pattern : lockMessages()) {
    std::string path;
    std::string holder;
    // RE2 fails a match that is given more arguments than the pattern has groups, hence the two
    // calls.
    if (pattern.NumberOfCapturingGroups() == 2 ? RE2::PartialMatch(output, pattern, &path, &holder)
                                               : RE2::PartialMatch(output, pattern, &path)) {
      return HeldLock{.path = path, .holder = holder};
    }
  }
  return std::nullopt;
}

std::string waitingForLock(const HeldLock& lock, std::chrono::seconds bound) {
  const std::string by = lock.holder.empty() ? "" : fmt::format(" (held by {})", lock.holder);
  return fmt::format("Waiting up to {} for the package lock {}{}", describe(bound), lock.path, by);
}

std::string lockStillHeld(const HeldLock& lock, std::chrono::seconds bound,
                          std::string_view cause) {
  const std::string by = lock.holder.empty() ? "" : fmt::format(" (by {})", lock.holder);
  return fmt::format("lock {} still held after {}{}: {}", lock.path, describe(bound), by, cause);
}

}  // namespace halvane::installer
