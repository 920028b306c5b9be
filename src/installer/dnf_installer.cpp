#include "installer/dnf_installer.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "installer/dnf_dependencies.h"
#include "installer/dnf_names.h"
#include "installer/installed_packages.h"
#include "installer/name_checks.h"
#include "installer/planned_removals.h"
#include "installer/run_results.h"
#include "installer/stopwatch.h"
#include "platform/log.h"
#include "platform/process.h"

namespace halvane::installer {
namespace {

constexpr const char* kTool = "dnf";

// `args` with the lock option before the first package name (after the
// subcommand and its options).
std::vector<std::string> withExitOnLock(std::vector<std::string> args) {
  auto names = std::find_if(std::next(args.begin()), args.end(),
                            [](const std::string& arg) { return !arg.starts_with("-"); });
  args.insert(names, std::string(kDnfExitOnLock));
  return args;
}

}  // namespace

CommandRun DnfInstaller::runWaitingForLocks(const std::vector<std::string>& args) const {
  return installer::runWaitingForLocks(
      executor_, kTool, [&](int64_t) { return withExitOnLock(args); }, dnfLockIn, lockWait_);
}

std::optional<Outcome> DnfInstaller::refuseRemovals(const std::vector<std::string>& simulation,
                                                    const Stopwatch& watch,
                                                    std::string_view failurePrefix) const {
  CommandRun run = runWaitingForLocks(simulation);
  // dnf ends a simulation that has a plan with status 1 ("Operation
  // aborted."); what matters is the plan. One that could not get dnf's lock
  // would find the install locked out as well.
  if (!run.ok() && dnfLockIn(run.result.stdoutText)) {
    return failedRun(run, watch.elapsedSeconds(), fmt::format("{}: {}", failurePrefix, *run.error));
  }
  const std::vector<std::string> removals = parseRemovalsFromDnfOutput(run.result.stdoutText);
  if (removals.empty()) return std::nullopt;
  const Error error{installWouldRemove(removals) + ": refused before it ran"};
  InstallResult result = resultOf(run, watch.elapsedSeconds());
  result.success = false;
  result.errorMessage = fmt::format("{}: {}", failurePrefix, error.message);
  return Outcome{.result = std::move(result), .error = error};
}

Outcome DnfInstaller::dryRun(const std::string& packageName) {
  if (auto refused = refuseInvalidNames({packageName}, kRpmNames)) return *refused;
  if (auto refused = refuseDnfSpecs({packageName}, "DNF dry run failed")) return *refused;
  Stopwatch watch;
  // A stale cache still gives a usable answer, so a failed refresh only warns.
  if (CommandRun refresh = runWaitingForLocks({"makecache"}); !refresh.ok()) {
    log::printf("Warning: DNF makecache failed (continuing with dry run): {}", *refresh.error);
  }

  CommandRun run = runWaitingForLocks({"install", "--assumeno", "--downloadonly", packageName});
  const int64_t seconds = watch.elapsedSeconds();
  std::vector<std::string> dependencies =
      parseDependenciesFromDnfOutput(run.result.stdoutText, packageName);

  const std::string failure =
      run.ok() ? std::string() : fmt::format("DNF dry run failed: {}", *run.error);
  return dryRunOutcome(run, seconds, std::move(dependencies),
                       parseRemovalsFromDnfOutput(run.result.stdoutText), failure);
}

std::string DnfInstaller::getPackageType() const {
  return "dnf";
}

Outcome DnfInstaller::install(const std::string& packageName) {
  return installMultiple({packageName});
}

Outcome DnfInstaller::installMultiple(const std::vector<std::string>& packageNames) {
  if (auto refused = refuseNames(packageNames, kRpmNames)) return *refused;
  if (auto refused = refuseDnfSpecs(packageNames, "DNF install failed")) return *refused;
  Stopwatch watch;
  std::vector<std::string> simulation = {"install", "--assumeno", "--downloadonly"};
  simulation.insert(simulation.end(), packageNames.begin(), packageNames.end());
  if (auto refused = refuseRemovals(simulation, watch, "DNF install failed")) {
    return *refused;
  }

  std::vector<std::string> args = {"install", "-y"};
  args.insert(args.end(), packageNames.begin(), packageNames.end());
  const InstalledPackages before = rpmInstalledPackages(packageNames);
  CommandRun run = runWaitingForLocks(args);
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("DNF install failed: {}", *run.error));

  return verifiedInstall(resultOf(run, seconds), packageNames, before,
                         rpmInstalledPackages(packageNames), "DNF install failed");
}

bool DnfInstaller::isAvailable() const {
  return onPath(kTool);
}

Outcome DnfInstaller::updatePackage(const std::string& packageName) {
  if (auto refused = refuseInvalidNames({packageName}, kRpmNames)) return *refused;
  const std::vector<std::string> names = {packageName};
  if (auto refused = refuseDnfSpecs(names, "DNF upgrade failed")) return *refused;
  Stopwatch watch;
  if (auto refused =
          refuseRemovals({"upgrade", "--assumeno", packageName}, watch, "DNF upgrade failed")) {
    return *refused;
  }
  const InstalledPackages before = rpmInstalledPackages(names);
  CommandRun run = runWaitingForLocks({"upgrade", "-y", packageName});
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("DNF upgrade failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.action = "upgrade";
  return verifiedInstall(std::move(result), names, before, rpmInstalledPackages(names),
                         "DNF upgrade failed");
}

Outcome DnfInstaller::upgrade() {
  Stopwatch watch;
  if (CommandRun refresh = runWaitingForLocks({"makecache"}); !refresh.ok()) {
    const std::string message = fmt::format("Failed to refresh DNF cache: {}", *refresh.error);
    return failedPreparation(std::move(refresh), watch.elapsedSeconds(), message,
                             "dnf refresh failed");
  }

  CommandRun run = runWaitingForLocks({"upgrade", "-y"});
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("DNF upgrade failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.action = "upgrade";
  return Outcome{.result = std::move(result)};
}

}  // namespace halvane::installer
