/*
 * Carries out the installer operations for whichever tool the PackageTool row describes. An
 * install or update passes through name refusal, index refresh and removal check, each of which
 * can end it with its own outcome, then through the command itself and a comparison of the package
 * database before and after. Dry runs skip the removal check and the database, and an upgrade,
 * having no names, skips the name refusal too. Commands built here go through run(), which adds
 * the settings and waits for locks.
 */
#include "installer/package_tool_installer.h"

#include <fmt/format.h>

#include "installer/run_results.h"
#include "installer/verified_install.h"
#include "packages/planned_removals.h"
#include "platform/os/log.h"
#include "platform/os/process.h"

namespace halvane::installer {
namespace {

std::string failureText(const ToolOperation& operation, const Error& error) {
  return fmt::format("{}: {}", operation.failure, error);
}

}  // namespace

// The name rule goes first because refuseSpecs may hand the names to the tool itself, as
// refuseDnfSpecs does, and by then none may look like an option.
std::optional<Outcome> PackageToolInstaller::refuseNames(const std::vector<std::string>& names,
                                                         const ToolOperation& operation) const {
  if (auto refused = installer::refuseNames(names, tool_.names)) return refused;
  if (tool_.refuseSpecs != nullptr) return tool_.refuseSpecs(names, operation.failure);
  return std::nullopt;
}

// Builds the arguments as head, settings, names. The settings are made anew for each try, since
// the seconds in them shrink as the wait goes on.
CommandRun PackageToolInstaller::run(const std::vector<std::string_view>& head,
                                     const std::vector<std::string>& names, Locks locks) const {
  const auto command = [&](std::optional<int64_t> databaseLockSeconds) {
    std::vector<std::string> args(head.begin(), head.end());
    std::vector<std::string> settings = tool_.settings(databaseLockSeconds);
    args.insert(args.end(), settings.begin(), settings.end());
    args.insert(args.end(), names.begin(), names.end());
    return args;
  };
  if (locks == Locks::none) return executor_.executeCommand(tool_.command, command(std::nullopt));
  return runWaitingForLocks(
      executor_, tool_.command,
      [&](int64_t secondsLeft) {
        // A `retried` command is run again like an `awaited` one but is not told the seconds left.
        return command(locks == Locks::awaited ? std::optional(secondsLeft) : std::nullopt);
      },
      tool_.lockIn, lockWait_, notices_);
}

std::optional<Outcome> PackageToolInstaller::refreshFirst(const ToolOperation& operation,
                                                          const Stopwatch& watch) const {
  if (operation.refresh == Refresh::none) return std::nullopt;
  // Waits for locks whatever the operation's own `locks` says, and takes no names: the whole index
  // is refreshed.
  CommandRun refresh = run(tool_.refreshHead, {}, Locks::retried);
  if (refresh.ok()) return std::nullopt;
  if (operation.refresh == Refresh::warns) {
    log::tell(notices_, log::Severity::warning,
              fmt::format(fmt::runtime(tool_.refreshWarning), *refresh.error));
    return std::nullopt;
  }
  // Built before `refresh` is moved from on the next line, as it reads the error in it.
  const std::string message = fmt::format("{}: {}", tool_.refreshFailed, *refresh.error);
  return failedPreparation(std::move(refresh), watch.elapsedSeconds(), message, tool_.refreshError);
}

std::optional<Outcome> PackageToolInstaller::refuseRemovals(const ToolOperation& operation,
                                                            const std::vector<std::string>& names,
                                                            const Stopwatch& watch) const {
  // An empty `plan` turns the check off for that operation, even when the tool's guard is
  // planFirst.
  if (tool_.removalGuard != RemovalGuard::planFirst || operation.plan.empty()) return std::nullopt;
  CommandRun simulation = run(operation.plan, names, Locks::retried);
  // A simulation that has a plan may still end with a failure status (dnf:
  // "Operation aborted."); what matters is the plan. One that could not get
  // the tool's lock would find the install locked out as well.
  if (!simulation.ok() && tool_.lockIn(simulation.result.stdoutText)) {
    return failedRun(simulation, watch.elapsedSeconds(), failureText(operation, *simulation.error));
  }
  const std::vector<std::string> removals = tool_.removalsIn(simulation.result.stdoutText);
  // A simulation that failed for some other reason and shows no removals also ends here: the
  // install goes ahead and reports its own failure.
  if (removals.empty()) return std::nullopt;
  const Error error{packages::installWouldRemove(removals) + ": refused before it ran"};
  InstallResult result = resultOf(simulation, watch.elapsedSeconds());
  // The simulation may have ended with status 0, yet the operation as a whole is refused.
  result.success = false;
  result.errorMessage = failureText(operation, error);
  return Outcome{.result = std::move(result), .error = error};
}

// The order matters: names are checked before a command gets them, and the refresh precedes the
// simulation, so the plan is made from the same index as the install.
Outcome PackageToolInstaller::installNames(const ToolOperation& operation,
                                           const std::vector<std::string>& names) {
  if (auto refused = refuseNames(names, operation)) return *refused;
  Stopwatch watch;
  if (auto stopped = refreshFirst(operation, watch)) return *stopped;
  if (auto refused = refuseRemovals(operation, names, watch)) return *refused;

  // Has to be read before the command runs, as verifiedInstall compares it with the state read
  // afterwards.
  const packages::InstalledPackages before = tool_.installed(names);
  CommandRun done = run(operation.head, names, operation.locks);
  // A plan the tool refused names what it would have removed.
  if (!done.ok() && tool_.removalGuard == RemovalGuard::refusedByTool) {
    const std::vector<std::string> removals = tool_.removalsIn(done.result.stdoutText);
    // Wrapped before failureText reads the error below, so the removals reach both the error and
    // the result's message.
    if (!removals.empty()) done.error = wrap(packages::installWouldRemove(removals), *done.error);
  }
  // Taken before the second database read, which is thus not counted in the duration.
  const int64_t seconds = watch.elapsedSeconds();
  if (!done.ok()) return failedRun(done, seconds, failureText(operation, *done.error));

  InstallResult result = resultOf(done, seconds);
  result.action = operation.action;
  return verifiedInstall(std::move(result), names, before, tool_.installed(names),
                         operation.failure);
}

Outcome PackageToolInstaller::dryRun(const std::string& packageName) {
  const ToolOperation& operation = tool_.dryRun;
  const std::vector<std::string> names = {packageName};
  if (auto refused = refuseNames(names, operation)) return *refused;
  Stopwatch watch;
  if (auto stopped = refreshFirst(operation, watch)) {
    // The refresh step is shared with real installs, so the mark of a dry run is added here.
    stopped->result->isDryRun = true;
    return *stopped;
  }

  CommandRun done = run(operation.head, names, operation.locks);
  const int64_t seconds = watch.elapsedSeconds();
  // Read before the status is looked at, because a dry run that ended with a failure may still
  // have printed its plan.
  std::vector<std::string> dependencies = tool_.dependenciesIn(done.result.stdoutText, packageName);
  // Left empty for a command that succeeded; otherwise it holds the text for dryRunOutcome to use.
  const std::string failure = done.ok() ? std::string() : failureText(operation, *done.error);
  const std::vector<std::string> removals = tool_.removalsIn(done.result.stdoutText);
  Outcome outcome = dryRunOutcome(done, seconds, std::move(dependencies), removals, failure);
  if (!removals.empty()) log::tell(notices_, log::Severity::info, outcome.result->stderrText);
  return outcome;
}

std::string PackageToolInstaller::getPackageType() const {
  return std::string(tool_.packageType);
}

Outcome PackageToolInstaller::install(const std::string& packageName) {
  return installMultiple({packageName});
}

Outcome PackageToolInstaller::installMultiple(const std::vector<std::string>& packageNames) {
  return installNames(tool_.install, packageNames);
}

bool PackageToolInstaller::isAvailable() const {
  return onPath(tool_.command);
}

Outcome PackageToolInstaller::updatePackage(const std::string& packageName) {
  return installNames(tool_.update, {packageName});
}

// Names no packages, so success rests on the command's status alone: there is no removal check and
// no comparison with the package database.
Outcome PackageToolInstaller::upgrade() {
  const ToolOperation& operation = tool_.upgrade;
  Stopwatch watch;
  if (auto stopped = refreshFirst(operation, watch)) return *stopped;

  CommandRun done = run(operation.head, {}, operation.locks);
  const int64_t seconds = watch.elapsedSeconds();
  if (!done.ok()) return failedRun(done, seconds, failureText(operation, *done.error));

  InstallResult result = resultOf(done, seconds);
  result.action = operation.action;
  return Outcome{.result = std::move(result)};
}

}  // namespace halvane::installer
