#pragma once

#include <utility>

#include "installer/command_executor.h"
#include "installer/package_locks.h"
#include "installer/package_tool_installer.h"

namespace halvane::installer {

// dnf's row of the package tool installer.
extern const PackageTool kDnfTool;

// Installs, updates, upgrades and dry-runs RPM packages with dnf, each command
// through the secure command executor. Installs of named packages are checked
// against the rpm database afterwards (see verifiedInstall).
//
// A name must be a package's own name (or NAME.ARCH), never a version
// ("foo-0.9-1" would downgrade foo): dnf is asked first what the names
// resolve to, and a list with another name is refused before anything runs
// (refuseDnfSpecs). Nothing is removed that was not asked for: dnf erases
// the packages an install conflicts with only when told --allowerasing,
// which is never passed, but it replaces the packages an installed one
// obsoletes; so an install or update is first simulated (--assumeno), and
// one whose plan removes an installed package is refused ("the install
// would remove baz: refused before it ran"). A dry run shows such removals
// in its result (see dryRunOutcome).
//
// Every command passes "--setopt=exit_on_lock=True" after its options, so
// that dnf ends at once instead of waiting without end when another process
// holds one of its locks; the command is then run again every few seconds up
// to the lock wait's bound, and one still locked out fails with "dnf's RPMDB
// lock is still held after 5 minutes (by process N (NAME)): CAUSE" in place
// of its run error.
//
// kDnfTool spells out the commands and their texts.
class DnfInstaller : public PackageToolInstaller {
 public:
  explicit DnfInstaller(SecureCommandExecutor executor = {}, LockWait lockWait = {},
                        log::Sink notices = {})
      : PackageToolInstaller(kDnfTool, executor, std::move(lockWait), std::move(notices)) {}
};

}  // namespace halvane::installer
