#include "installer/apt_installer.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "installer/apt_dependencies.h"
#include "installer/name_checks.h"
#include "installer/run_results.h"
#include "installer/stopwatch.h"
#include "platform/process.h"

namespace halvane::installer {
namespace {

constexpr const char* kTool = "apt-get";

// The index refresh that precedes installs: nothing when it succeeded,
// otherwise the outcome that ends the operation.
std::optional<Outcome> refreshIndex(const SecureCommandExecutor& executor, const Stopwatch& watch) {
  CommandRun run = executor.ExecuteCommand(kTool, {"update"});
  if (run.ok()) return std::nullopt;
  const std::string message = fmt::format("Failed to update APT cache: {}", *run.error);
  return failedPreparation(std::move(run), watch.elapsedSeconds(), message,
                           "apt-get update failed");
}

}  // namespace

Outcome APTInstaller::DryRun(const std::string& packageName) {
  if (auto refused = refuseInvalidNames({packageName}, kAPTNames)) return *refused;
  Stopwatch watch;
  if (auto stopped = refreshIndex(executor_, watch)) {
    stopped->result->IsDryRun = true;
    return *stopped;
  }

  CommandRun run = executor_.ExecuteCommand(kTool, {"install", "--dry-run", "--yes", packageName});
  const int64_t seconds = watch.elapsedSeconds();
  std::vector<std::string> dependencies =
      parseDependenciesFromAPTOutput(run.result.Stdout, packageName);

  const std::string failure =
      run.ok() ? std::string() : fmt::format("APT dry run failed: {}", *run.error);
  return dryRunOutcome(run, seconds, std::move(dependencies), failure);
}

std::string APTInstaller::GetPackageType() const {
  return "apt";
}

Outcome APTInstaller::Install(const std::string& packageName) {
  return InstallMultiple({packageName});
}

Outcome APTInstaller::InstallMultiple(const std::vector<std::string>& packageNames) {
  if (auto refused = refuseNames(packageNames, kAPTNames)) return *refused;
  Stopwatch watch;
  if (auto stopped = refreshIndex(executor_, watch)) return *stopped;

  std::vector<std::string> args = {"install", "-y"};
  args.insert(args.end(), packageNames.begin(), packageNames.end());
  CommandRun run = executor_.ExecuteCommand(kTool, args);
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("APT install failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.PackagesInstalled = packageNames;
  return Outcome{.result = std::move(result)};
}

bool APTInstaller::IsAvailable() const {
  return onPath(kTool);
}

Outcome APTInstaller::UpdatePackage(const std::string& packageName) {
  if (auto refused = refuseInvalidNames({packageName}, kAPTNames)) return *refused;
  Stopwatch watch;
  CommandRun run =
      executor_.ExecuteCommand(kTool, {"install", "--only-upgrade", "-y", packageName});
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("APT update failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.Action = "update";
  result.PackagesInstalled = std::vector<std::string>{packageName};
  return Outcome{.result = std::move(result)};
}

Outcome APTInstaller::Upgrade() {
  Stopwatch watch;
  if (auto stopped = refreshIndex(executor_, watch)) return *stopped;

  CommandRun run = executor_.ExecuteCommand(kTool, {"upgrade", "-y"});
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("APT upgrade failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.Action = "upgrade";
  return Outcome{.result = std::move(result)};
}

}  // namespace halvane::installer
