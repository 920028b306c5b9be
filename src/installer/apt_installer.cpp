#include "installer/apt_installer.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "installer/apt_dependencies.h"
#include "installer/installed_packages.h"
#include "installer/name_checks.h"
#include "installer/planned_removals.h"
#include "installer/run_results.h"
#include "installer/stopwatch.h"
#include "platform/process.h"

namespace halvane::installer {
namespace {

constexpr const char* kTool = "apt-get";

// `head` (the subcommand and its flags), the setting every run carries
// (without it apt-get reads a name it does not find, "ba.", as a regular
// expression; "*" globs and "?"/"~" patterns it still reads, and the name
// rule refuses them), "-o DPkg::Lock::Timeout=SECONDS" when given, then
// `names`.
std::vector<std::string> aptCommand(std::vector<std::string> head,
                                    const std::vector<std::string>& names,
                                    std::optional<int64_t> lockSeconds) {
  head.insert(head.end(), {"-o", std::string(kAptPatternOnly)});
  if (lockSeconds)
    head.insert(head.end(), {"-o", fmt::format("DPkg::Lock::Timeout={}", *lockSeconds)});
  head.insert(head.end(), names.begin(), names.end());
  return head;
}

// apt-get refuses (--no-remove) an install whose plan removes packages, and
// prints the plan: the error then names them.
CommandRun namingRemovals(CommandRun run) {
  if (run.ok()) return run;
  const std::vector<std::string> removals = parseRemovalsFromAptOutput(run.result.stdoutText);
  if (removals.empty()) return run;
  run.error = wrap(installWouldRemove(removals), *run.error);
  return run;
}

}  // namespace

CommandRun AptInstaller::runWaitingForLocks(const std::vector<std::string>& head,
                                            const std::vector<std::string>& names,
                                            DpkgLock dpkgLock) const {
  return installer::runWaitingForLocks(
      executor_, kTool,
      [&](int64_t secondsLeft) {
        return aptCommand(head, names,
                          dpkgLock == DpkgLock::taken ? std::optional(secondsLeft) : std::nullopt);
      },
      aptLockIn, lockWait_);
}

std::optional<Outcome> AptInstaller::refreshIndex(const Stopwatch& watch) const {
  CommandRun refresh = runWaitingForLocks({"update"}, {}, DpkgLock::notTaken);
  if (refresh.ok()) return std::nullopt;
  const std::string message = fmt::format("Failed to update APT cache: {}", *refresh.error);
  return failedPreparation(std::move(refresh), watch.elapsedSeconds(), message,
                           "apt-get update failed");
}

Outcome AptInstaller::dryRun(const std::string& packageName) {
  if (auto refused = refuseInvalidNames({packageName}, kAptNames)) return *refused;
  Stopwatch watch;
  if (auto stopped = refreshIndex(watch)) {
    stopped->result->isDryRun = true;
    return *stopped;
  }

  // A simulation takes no lock, and removes nothing: without --no-remove it
  // shows the whole plan, removals included.
  CommandRun run = executor_.executeCommand(
      kTool, aptCommand({"install", "--dry-run", "--yes"}, {packageName}, std::nullopt));
  const int64_t seconds = watch.elapsedSeconds();
  std::vector<std::string> dependencies =
      parseDependenciesFromAptOutput(run.result.stdoutText, packageName);

  const std::string failure =
      run.ok() ? std::string() : fmt::format("APT dry run failed: {}", *run.error);
  return dryRunOutcome(run, seconds, std::move(dependencies),
                       parseRemovalsFromAptOutput(run.result.stdoutText), failure);
}

std::string AptInstaller::getPackageType() const {
  return "apt";
}

Outcome AptInstaller::install(const std::string& packageName) {
  return installMultiple({packageName});
}

Outcome AptInstaller::installMultiple(const std::vector<std::string>& packageNames) {
  if (auto refused = refuseNames(packageNames, kAptNames)) return *refused;
  Stopwatch watch;
  if (auto stopped = refreshIndex(watch)) return *stopped;

  const InstalledPackages before = dpkgInstalledPackages(packageNames);
  CommandRun run = namingRemovals(
      runWaitingForLocks({"install", "-y", "--no-remove"}, packageNames, DpkgLock::taken));
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("APT install failed: {}", *run.error));

  return verifiedInstall(resultOf(run, seconds), packageNames, before,
                         dpkgInstalledPackages(packageNames), "APT install failed");
}

bool AptInstaller::isAvailable() const {
  return onPath(kTool);
}

Outcome AptInstaller::updatePackage(const std::string& packageName) {
  if (auto refused = refuseInvalidNames({packageName}, kAptNames)) return *refused;
  const std::vector<std::string> names = {packageName};
  const InstalledPackages before = dpkgInstalledPackages(names);
  Stopwatch watch;
  CommandRun run = namingRemovals(runWaitingForLocks(
      {"install", "--only-upgrade", "-y", "--no-remove"}, names, DpkgLock::taken));
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("APT update failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.action = "update";
  return verifiedInstall(std::move(result), names, before, dpkgInstalledPackages(names),
                         "APT update failed");
}

Outcome AptInstaller::upgrade() {
  Stopwatch watch;
  if (auto stopped = refreshIndex(watch)) return *stopped;

  CommandRun run = runWaitingForLocks({"upgrade", "-y", "--no-remove"}, {}, DpkgLock::taken);
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("APT upgrade failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.action = "upgrade";
  return Outcome{.result = std::move(result)};
}

}  // namespace halvane::installer
