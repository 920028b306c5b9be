#pragma once

#include <utility>

#include "installer/command_executor.h"
#include "installer/package_locks.h"
#include "installer/package_tool_installer.h"

namespace halvane::installer {

// apt-get's row of the package tool installer.
extern const PackageTool kAptTool;

// Installs, updates, upgrades and dry-runs Debian packages with apt-get, each
// command through the secure command executor. Operations that refresh the
// package index first stop there when the refresh fails: the refresh's
// result with "Failed to update APT cache: CAUSE" and the error
// "apt-get update failed: CAUSE". Installs of named packages are checked
// against the dpkg database afterwards (see verifiedInstall).
//
// Every command carries "-o APT::Cmd::Pattern-Only=true": a name is a
// package's name, never a pattern or a regular expression. The installs and
// the upgrade carry "--no-remove": apt-get refuses a plan that removes an
// installed package (one the install conflicts with), and the error then
// names them ("the install would remove foo, qux: CAUSE"). A dry run shows
// the removals of its plan instead (see dryRunOutcome).
//
// Every command waits up to the lock wait's bound for the locks that another
// process holds: the installs and the upgrade pass "-o
// DPkg::Lock::Timeout=SECONDS" so that apt-get waits for dpkg's lock itself,
// and a command that fails on another lock (the package lists', the download
// archive's) is run again after a pause. A command that still fails on a lock
// at the bound fails with "the lock PATH is still held after 5 minutes (by
// process N (NAME)): CAUSE" in place of its run error.
//
// kAptTool spells out the commands and their texts.
class AptInstaller : public PackageToolInstaller {
 public:
  explicit AptInstaller(SecureCommandExecutor executor = {}, LockWait lockWait = {},
                        log::Sink notices = {})
      : PackageToolInstaller(kAptTool, executor, std::move(lockWait), std::move(notices)) {}
};

}  // namespace halvane::installer
