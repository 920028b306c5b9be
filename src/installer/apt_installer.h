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

// The setting that makes apt-get take every name as a name.
inline constexpr std::string_view kAptPatternOnly = "APT::Cmd::Pattern-Only=true";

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
class AptInstaller : public Installer {
 public:
  explicit AptInstaller(SecureCommandExecutor executor = {}, LockWait lockWait = {})
      : executor_(executor), lockWait_(std::move(lockWait)) {}

  // "update", then "install --dry-run --yes -o ... NAME"; the dependencies are read
  // from the output even when the run failed, and any found make it a
  // success. Failure: "APT dry run failed: CAUSE" and the run's error.
  Outcome dryRun(const std::string& packageName) override;

  // "apt".
  std::string getPackageType() const override;

  // installMultiple of the one name.
  Outcome install(const std::string& packageName) override;

  // "update", then "install -y --no-remove -o ... NAMES...". Failure: "APT
  // install failed: CAUSE" and the run's error.
  Outcome installMultiple(const std::vector<std::string>& packageNames) override;

  // True when apt-get is on the search path.
  bool isAvailable() const override;

  // "install --only-upgrade -y --no-remove -o ... NAME", no refresh. Failure: "APT update
  // failed: CAUSE" and the run's error.
  Outcome updatePackage(const std::string& packageName) override;

  // "update", then "upgrade -y --no-remove -o ...". Failure: "APT upgrade failed: CAUSE" and the
  // run's error.
  Outcome upgrade() override;

 private:
  // Whether a command takes dpkg's lock, for which apt-get can wait itself.
  enum class DpkgLock { taken, notTaken };

  // Runs apt-get with `head` (the subcommand and its flags), the settings
  // and `names`, waiting for held locks as described above.
  CommandRun runWaitingForLocks(const std::vector<std::string>& head,
                                const std::vector<std::string>& names, DpkgLock dpkgLock) const;
  // The package index refresh that precedes installs: nothing when it
  // succeeded, otherwise the outcome that ends the operation.
  std::optional<Outcome> refreshIndex(const Stopwatch& watch) const;

  SecureCommandExecutor executor_;
  LockWait lockWait_;
};

}  // namespace halvane::installer
