#pragma once

#include <string>
#include <vector>

#include "installer/command_executor.h"
#include "installer/installer.h"

namespace halvane::installer {

// Installs, updates, upgrades and dry-runs Debian packages with apt-get, each
// command through the secure command executor. Operations that refresh the
// package index first stop there when the refresh fails: the refresh's
// result with "Failed to update APT cache: CAUSE" and the error
// "apt-get update failed: CAUSE". Installs of named packages are checked
// against the dpkg database afterwards (see verifiedInstall).
class APTInstaller : public Installer {
 public:
  explicit APTInstaller(SecureCommandExecutor executor = {}) : executor_(executor) {}

  // "update", then "install --dry-run --yes NAME"; the dependencies are read
  // from the output even when the run failed, and any found make it a
  // success. Failure: "APT dry run failed: CAUSE" and the run's error.
  Outcome DryRun(const std::string& packageName) override;

  // "apt".
  std::string GetPackageType() const override;

  // InstallMultiple of the one name.
  Outcome Install(const std::string& packageName) override;

  // "update", then "install -y NAMES...". Failure: "APT install failed: CAUSE"
  // and the run's error.
  Outcome InstallMultiple(const std::vector<std::string>& packageNames) override;

  // True when apt-get is on the search path.
  bool IsAvailable() const override;

  // "install --only-upgrade -y NAME", no refresh. Failure: "APT update
  // failed: CAUSE" and the run's error.
  Outcome UpdatePackage(const std::string& packageName) override;

  // "update", then "upgrade -y". Failure: "APT upgrade failed: CAUSE" and the
  // run's error.
  Outcome Upgrade() override;

 private:
  SecureCommandExecutor executor_;
};

}  // namespace halvane::installer
