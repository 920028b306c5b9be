#pragma once

#include <string>
#include <vector>

#include "installer/command_executor.h"
#include "installer/installer.h"

namespace halvane::installer {

// Installs, updates, upgrades and dry-runs RPM packages with dnf, each command
// through the secure command executor. Installs of named packages are checked
// against the rpm database afterwards (see verifiedInstall).
class DNFInstaller : public Installer {
 public:
  explicit DNFInstaller(SecureCommandExecutor executor = {}) : executor_(executor) {}

  // "makecache" (a failure only logs a warning), then
  // "install --assumeno --downloadonly NAME"; the dependencies are read from
  // the output even when the run failed, and any found make it a success.
  // Failure: "DNF dry run failed: CAUSE" and the run's error.
  Outcome DryRun(const std::string& packageName) override;

  // "dnf".
  std::string GetPackageType() const override;

  // InstallMultiple of the one name.
  Outcome Install(const std::string& packageName) override;

  // "install -y NAMES...", no cache refresh. Failure: "DNF install failed:
  // CAUSE" and the run's error.
  Outcome InstallMultiple(const std::vector<std::string>& packageNames) override;

  // True when dnf is on the search path.
  bool IsAvailable() const override;

  // "upgrade -y NAME", no cache refresh. Failure: "DNF upgrade failed: CAUSE"
  // and the run's error.
  Outcome UpdatePackage(const std::string& packageName) override;

  // "makecache", then "upgrade -y". A failed refresh stops it with the
  // refresh's result, "Failed to refresh DNF cache: CAUSE" and the error
  // "dnf refresh failed: CAUSE"; a failed upgrade gives "DNF upgrade failed:
  // CAUSE" and the run's error.
  Outcome Upgrade() override;

 private:
  SecureCommandExecutor executor_;
};

}  // namespace halvane::installer
