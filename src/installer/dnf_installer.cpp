#include "installer/dnf_installer.h"

#include "installer/tool_settings.h"
#include "packages/dnf_dependencies.h"
#include "packages/dnf_names.h"
#include "packages/package_types.h"
#include "packages/planned_removals.h"

namespace halvane::installer {
namespace {

// After the subcommand and its options, before the first package name; dnf
// has no setting for how long to wait for its lock.
std::vector<std::string> dnfSettings(std::optional<int64_t>) {
  return {std::string(kDnfExitOnLock)};
}

}  // namespace

const PackageTool kDnfTool{
    .packageType = packages::kDnf,
    .command = "dnf",
    .names = kRpmNames,
    .refuseSpecs = refuseDnfSpecs,
    .installed = packages::rpmInstalledPackages,
    .lockIn = packages::dnfLockIn,
    .settings = dnfSettings,
    .dependenciesIn = packages::parseDependenciesFromDnfOutput,
    .removalsIn = packages::parseRemovalsFromDnfOutput,
    .removalGuard = RemovalGuard::planFirst,
    .refreshHead = {"makecache"},
    .refreshFailed = "Failed to refresh DNF cache",
    .refreshError = "dnf refresh failed",
    .refreshWarning = "Warning: DNF makecache failed (continuing with dry run): {}",
    .install = {.head = {"install", "-y"},
                .failure = "DNF install failed",
                .plan = {"install", "--assumeno", "--downloadonly"}},
    .update = {.head = {"upgrade", "-y"},
               .failure = "DNF upgrade failed",
               .action = "upgrade",
               .plan = {"upgrade", "--assumeno"}},
    .upgrade = {.head = {"upgrade", "-y"},
                .failure = "DNF upgrade failed",
                .action = "upgrade",
                .refresh = Refresh::stops},
    // A stale cache still gives a usable answer, so a failed refresh only warns.
    .dryRun = {.head = {"install", "--assumeno", "--downloadonly"},
               .failure = "DNF dry run failed",
               .refresh = Refresh::warns},
};

}  // namespace halvane::installer
