#include "installer/dnf_installer.h"

#include <utility>

#include <fmt/format.h>

#include "installer/dnf_dependencies.h"
#include "installer/name_checks.h"
#include "installer/run_results.h"
#include "installer/stopwatch.h"
#include "platform/log.h"
#include "platform/process.h"

namespace halvane::installer {
namespace {

constexpr const char* kTool = "dnf";

}  // namespace

Outcome DNFInstaller::DryRun(const std::string& packageName) {
  if (auto refused = refuseInvalidNames({packageName}, kRPMNames)) return *refused;
  Stopwatch watch;
  // A stale cache still gives a usable answer, so a failed refresh only warns.
  if (CommandRun refresh = executor_.ExecuteCommand(kTool, {"makecache"}); !refresh.ok()) {
    log::printf("Warning: DNF makecache failed (continuing with dry run): {}", *refresh.error);
  }

  CommandRun run =
      executor_.ExecuteCommand(kTool, {"install", "--assumeno", "--downloadonly", packageName});
  const int64_t seconds = watch.elapsedSeconds();
  std::vector<std::string> dependencies =
      parseDependenciesFromDNFOutput(run.result.Stdout, packageName);

  const std::string failure =
      run.ok() ? std::string() : fmt::format("DNF dry run failed: {}", *run.error);
  return dryRunOutcome(run, seconds, std::move(dependencies), failure);
}

std::string DNFInstaller::GetPackageType() const {
  return "dnf";
}

Outcome DNFInstaller::Install(const std::string& packageName) {
  return InstallMultiple({packageName});
}

Outcome DNFInstaller::InstallMultiple(const std::vector<std::string>& packageNames) {
  if (auto refused = refuseNames(packageNames, kRPMNames)) return *refused;
  Stopwatch watch;
  std::vector<std::string> args = {"install", "-y"};
  args.insert(args.end(), packageNames.begin(), packageNames.end());
  CommandRun run = executor_.ExecuteCommand(kTool, args);
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("DNF install failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.PackagesInstalled = packageNames;
  return Outcome{.result = std::move(result)};
}

bool DNFInstaller::IsAvailable() const {
  return onPath(kTool);
}

Outcome DNFInstaller::UpdatePackage(const std::string& packageName) {
  if (auto refused = refuseInvalidNames({packageName}, kRPMNames)) return *refused;
  Stopwatch watch;
  CommandRun run = executor_.ExecuteCommand(kTool, {"upgrade", "-y", packageName});
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("DNF upgrade failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.Action = "upgrade";
  result.PackagesInstalled = std::vector<std::string>{packageName};
  return Outcome{.result = std::move(result)};
}

Outcome DNFInstaller::Upgrade() {
  Stopwatch watch;
  if (CommandRun refresh = executor_.ExecuteCommand(kTool, {"makecache"}); !refresh.ok()) {
    const std::string message = fmt::format("Failed to refresh DNF cache: {}", *refresh.error);
    return failedPreparation(std::move(refresh), watch.elapsedSeconds(), message,
                             "dnf refresh failed");
  }

  CommandRun run = executor_.ExecuteCommand(kTool, {"upgrade", "-y"});
  const int64_t seconds = watch.elapsedSeconds();
  if (!run.ok()) return failedRun(run, seconds, fmt::format("DNF upgrade failed: {}", *run.error));

  InstallResult result = resultOf(run, seconds);
  result.Action = "upgrade";
  return Outcome{.result = std::move(result)};
}

}  // namespace halvane::installer
