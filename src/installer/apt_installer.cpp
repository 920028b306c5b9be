#include "installer/apt_installer.h"

#include <fmt/format.h>

#include "installer/tool_settings.h"
#include "packages/apt_dependencies.h"
#include "packages/package_types.h"
#include "packages/planned_removals.h"

namespace halvane::installer {
namespace {

// What every run carries (without it apt-get reads a name it does not find,
// "ba.", as a regular expression; "*" globs and "?"/"~" patterns it still
// reads, and the name rule refuses them), then "-o
// DPkg::Lock::Timeout=SECONDS" when given.
std::vector<std::string> aptSettings(std::optional<int64_t> databaseLockSeconds) {
  std::vector<std::string> settings = {std::string(kAptOption), std::string(kAptPatternOnly)};
  if (databaseLockSeconds) {
    settings.insert(settings.end(), {std::string(kAptOption),
                                     fmt::format("{}{}", kAptLockTimeout, *databaseLockSeconds)});
  }
  return settings;
}

}  // namespace

const PackageTool kAptTool{
    .packageType = packages::kApt,
    .command = "apt-get",
    .names = kAptNames,
    .refuseSpecs = nullptr,
    .installed = packages::dpkgInstalledPackages,
    .lockIn = packages::aptLockIn,
    .settings = aptSettings,
    .dependenciesIn = packages::parseDependenciesFromAptOutput,
    .removalsIn = packages::parseRemovalsFromAptOutput,
    .removalGuard = RemovalGuard::refusedByTool,
    .refreshHead = {"update"},
    .refreshFailed = "Failed to update APT cache",
    .refreshError = "apt-get update failed",
    .refreshWarning = {},
    .install = {.head = {"install", "-y", "--no-remove"},
                .failure = "APT install failed",
                .refresh = Refresh::stops,
                .locks = Locks::awaited},
    .update = {.head = {"install", "--only-upgrade", "-y", "--no-remove"},
               .failure = "APT update failed",
               .action = "update",
               .locks = Locks::awaited},
    .upgrade = {.head = {"upgrade", "-y", "--no-remove"},
                .failure = "APT upgrade failed",
                .action = "upgrade",
                .refresh = Refresh::stops,
                .locks = Locks::awaited},
    // A simulation takes no lock, and removes nothing: without --no-remove it
    // shows the whole plan, removals included.
    .dryRun = {.head = {"install", "--dry-run", "--yes"},
               .failure = "APT dry run failed",
               .refresh = Refresh::stops,
               .locks = Locks::none},
};

}  // namespace halvane::installer
