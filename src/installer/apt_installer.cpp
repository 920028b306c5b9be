#include "installer/apt_installer.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "installer/apt_dependencies.h"
#include "installer/installed_packages.h"
#include "installer/name_checks.h"
#include "installer/run_results.h"
#include "installer/stopwatch.h"
#include "platform/process.h"

namespace halvane::installer {
namespace {

constexpr const char* kTool = "apt-get";

// `args` with "-o DPkg::Lock::Timeout=SECONDS" before the first package name
// (after the subcommand and its options).
std::vector<std::string> withLockTimeout(std::vector<std::string> args, int64_t seconds) {
  auto names = std::find_if(std::next(args.begin()), args.end(),
                            [](const std::string& arg) { return !arg.starts_with("-"); });
  const auto at = args.insert(names, "-o");
  args.insert(std::next(at), fmt::format("DPkg::Lock::Timeout={}", seconds));
  return args;
}

}  // namespace

CommandRun AptInstaller::runWaitingForLocks(const std::vector<std::string>& args,
                                            DpkgLock dpkgLock) const {
  return installer::runWaitingForLocks(
      executor_, kTool,
      [&](int64_t secondsLeft) {
        return dpkgLock == DpkgLock::taken ? withLockTimeout(args, secondsLeft) : args;
      },
      aptLockIn, lockWait_);
}

std::optional<Outcome> AptInstaller::refreshIndex(const Stopwatch& watch) const {
  CommandRun refresh = runWaitingForLocks({"update"}, DpkgLock::notTaken);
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

  // A simulation takes no lock.
  CommandRun run = executor_.executeCommand(kTool, {"install", "--dry-run", "--yes", packageName});
  const int64_t seconds = watch.elapsedSeconds();
  std::vector<std::string> dependencies =
      parseDependenciesFromAptOutput(run.result.stdoutText, packageName);

  const std::string failure =
      run.ok() ? std::string() : fmt::format("APT dry run failed: {}", *run.error);
  return dryRunOutcome(run, seconds, std::move(dependencies), failure);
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

  std::vector<std::string> args = {"install", "-y"};
  args.insert(args.end(), packageNames.begin(), packageNames.end());
  const InstalledPackages before = dpkgInstalledPackages(packageNames);
  CommandRun run = runWaitingForLocks(args, DpkgLock::taken);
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
  CommandRun run =
      runWaitingForLocks({"install", "--only-upgrade", "-y", packageName}, DpkgLock::taken);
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

  CommandRun run = runWaitingForLocks({"upgrade", "-y"}, DpkgLock::taken);
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("APT upgrade failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.action = "upgrade";
  return Outcome{.result = std::move(result)};
}

}  // namespace halvane::installer
