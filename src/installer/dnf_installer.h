#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installer/command_executor.h"
#include "installer/installer.h"
#include "installer/package_locks.h"
#include "installer/stopwatch.h"

namespace halvane::installer {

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
class DnfInstaller : public Installer {
 public:
  explicit DnfInstaller(SecureCommandExecutor executor = {}, LockWait lockWait = {})
      : executor_(executor), lockWait_(std::move(lockWait)) {}

  // The name check, "makecache" (a failure only logs a warning), then
  // "install --assumeno --downloadonly NAME"; the dependencies are read from
  // the output even when the run failed, and any found make it a success.
  // Failure: "DNF dry run failed: CAUSE" and the run's error.
  Outcome dryRun(const std::string& packageName) override;

  // "dnf".
  std::string getPackageType() const override;

  // installMultiple of the one name.
  Outcome install(const std::string& packageName) override;

  // The name check, "install --assumeno --downloadonly NAMES..." (the
  // removal check), then "install -y NAMES...", no cache refresh. Failure:
  // "DNF install failed: CAUSE" and the run's error.
  Outcome installMultiple(const std::vector<std::string>& packageNames) override;

  // True when dnf is on the search path.
  bool isAvailable() const override;

  // The name check, "upgrade --assumeno NAME" (the removal check), then
  // "upgrade -y NAME", no cache refresh. Failure: "DNF upgrade failed: CAUSE"
  // and the run's error.
  Outcome updatePackage(const std::string& packageName) override;

  // "makecache", then "upgrade -y". A failed refresh stops it with the
  // refresh's result, "Failed to refresh DNF cache: CAUSE" and the error
  // "dnf refresh failed: CAUSE"; a failed upgrade gives "DNF upgrade failed:
  // CAUSE" and the run's error.
  Outcome upgrade() override;

 private:
  // Runs dnf with `args` and the lock option, waiting for held locks.
  CommandRun runWaitingForLocks(const std::vector<std::string>& args) const;
  // Runs the `simulation` of an install: nothing when its plan removes no
  // installed package, else the refusal ("FAILURE-PREFIX: the install would
  // remove ..."), with the simulation's output and exit code.
  std::optional<Outcome> refuseRemovals(const std::vector<std::string>& simulation,
                                        const Stopwatch& watch,
                                        std::string_view failurePrefix) const;

  SecureCommandExecutor executor_;
  LockWait lockWait_;
};

}  // namespace halvane::installer
