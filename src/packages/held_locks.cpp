#include "packages/held_locks.h"

#include <span>

#include <fmt/format.h>
#include <re2/re2.h>

namespace halvane::packages {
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

}  // namespace halvane::packages
