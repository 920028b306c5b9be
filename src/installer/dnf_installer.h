#pragma once

#include <string>
#include <utility>
#include <vector>

#include "installer/command_executor.h"
#include "installer/installer.h"
#include "installer/package_locks.h"

namespace halvane::installer {

// Installs, updates, upgrades and dry-runs RPM packages with dnf, each command
// through the secure command executor. Installs of named packages are checked
// against the rpm database afterwards (see verifiedInstall).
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

  // "makecache" (a failure only logs a warning), then
  // "install --assumeno --downloadonly NAME"; the dependencies are read from
  // the output even when the run failed, and any found make it a success.
  // Failure: "DNF dry run failed: CAUSE" and the run's error.
  Outcome dryRun(const std::string& packageName) override;

  // "dnf".
  std::string getPackageType() const override;

  // installMultiple of the one name.
  Outcome install(const std::string& packageName) override;

  // "install -y NAMES...", no cache refresh. Failure: "DNF install failed:
  // CAUSE" and the run's error.
  Outcome installMultiple(const std::vector<std::string>& packageNames) override;

  // True when dnf is on the search path.
  bool isAvailable() const override;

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

  SecureCommandExecutor executor_;
  LockWait lockWait_;
};

}  // namespace halvane::installer
