#pragma once

// One installer for the package tools that run through the secure command
// executor (apt-get, dnf). What sets the tools apart is data: a row of
// PackageTool naming the tool, its commands and texts, and the readers of its
// output and of the package database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installer/command_executor.h"
#include "installer/installed_packages.h"
#include "installer/installer.h"
#include "installer/name_checks.h"
#include "installer/package_locks.h"
#include "installer/stopwatch.h"

namespace halvane::installer {

// Whether an operation refreshes the tool's package index first, and what a
// failed refresh does.
enum class Refresh {
  none,
  // Stops the operation with the refresh's own result.
  stops,
  // Only logs the tool's refresh warning; a stale index still answers.
  warns,
};

// How a command meets the locks that another process holds.
enum class Locks {
  // Runs once: a simulation takes no lock.
  none,
  // Runs again after a pause while it fails on a lock (package_locks.h).
  retried,
  // As retried, and tells the tool the seconds left to wait for the package
  // database's lock itself.
  awaited,
};

// How an install of named packages keeps from removing what was not asked for.
enum class RemovalGuard {
  // The tool refuses such a plan itself (apt-get --no-remove); the error then
  // names the packages its plan would have removed.
  refusedByTool,
  // The operation's `plan` is simulated first, and a plan that removes an
  // installed package is refused before anything is changed.
  planFirst,
};

// One operation of the installer contract.
struct ToolOperation {
  std::vector<std::string_view> head;  // the subcommand and its flags, before the names
  std::string_view failure;            // "APT install failed"; the cause follows
  std::string_view action;             // the result's action on success
  Refresh refresh = Refresh::none;
  Locks locks = Locks::retried;
  std::vector<std::string_view> plan;  // with RemovalGuard::planFirst; empty: none
};

// One package tool.
struct PackageTool {
  std::string_view packageType;  // "apt"
  std::string_view command;      // "apt-get", found on the search path
  NameRule names;
  // Refuses names that the tool would read as more than a package's own
  // name ("FAILURE-PREFIX: ..."); null when the name rule is enough.
  std::optional<Outcome> (*refuseSpecs)(const std::vector<std::string>& names,
                                        std::string_view failurePrefix);
  // The package database's view of the names, before and after an install.
  InstalledPackages (*installed)(const std::vector<std::string>& names);
  // The lock that the tool's output says another process holds.
  std::optional<HeldLock> (*lockIn)(std::string_view output);
  // The settings every command carries after its head; `databaseLockSeconds`
  // is given to Locks::awaited commands only.
  std::vector<std::string> (*settings)(std::optional<int64_t> databaseLockSeconds);
  // What a plan the tool printed would add, and would remove.
  std::vector<std::string> (*dependenciesIn)(std::string_view output, std::string_view packageName);
  std::vector<std::string> (*removalsIn)(std::string_view output);
  RemovalGuard removalGuard;

  // The index refresh: its head, the result's message and the error's prefix
  // when it stops an operation ("Failed to update APT cache" and "apt-get
  // update failed", each followed by the cause), and the log line (with
  // "{}" for the cause) when it only warns.
  std::vector<std::string_view> refreshHead;
  std::string_view refreshFailed;
  std::string_view refreshError;
  std::string_view refreshWarning;

  ToolOperation install;  // installMultiple
  ToolOperation update;   // updatePackage
  ToolOperation upgrade;  // upgrade, without names
  ToolOperation dryRun;
};

// The installer of one package tool: every command through the executor,
// the names refused first (the name rule, then refuseSpecs), and timing from
// just before the first command the tool runs. Installs of named packages are
// checked against the package database afterwards (verifiedInstall); a dry
// run reads the dependencies and removals of its plan even when it failed,
// and any found make it a success (dryRunOutcome).
class PackageToolInstaller : public Installer {
 public:
  PackageToolInstaller(const PackageTool& tool, SecureCommandExecutor executor, LockWait lockWait)
      : tool_(tool), executor_(executor), lockWait_(std::move(lockWait)) {}

  Outcome dryRun(const std::string& packageName) override;
  std::string getPackageType() const override;
  // installMultiple of the one name.
  Outcome install(const std::string& packageName) override;
  Outcome installMultiple(const std::vector<std::string>& packageNames) override;
  // True when the tool is on the search path.
  bool isAvailable() const override;
  Outcome updatePackage(const std::string& packageName) override;
  Outcome upgrade() override;

 private:
  // Refuses names as the tool's rule and spec check say.
  std::optional<Outcome> refuseNames(const std::vector<std::string>& names,
                                     const ToolOperation& operation) const;
  // The refresh that precedes the operation, when it has one: nothing when
  // the operation goes on, otherwise the outcome that ends it.
  std::optional<Outcome> refreshFirst(const ToolOperation& operation, const Stopwatch& watch) const;
  // Simulates the operation's plan: nothing when it removes no installed
  // package, else the refusal ("FAILURE-PREFIX: the install would remove
  // ..."), with the simulation's output and exit code.
  std::optional<Outcome> refuseRemovals(const ToolOperation& operation,
                                        const std::vector<std::string>& names,
                                        const Stopwatch& watch) const;
  // Runs the tool with `head`, the settings and `names`, meeting held locks
  // as `locks` says.
  CommandRun run(const std::vector<std::string_view>& head, const std::vector<std::string>& names,
                 Locks locks) const;
  // installMultiple and updatePackage.
  Outcome installNames(const ToolOperation& operation, const std::vector<std::string>& names);

  const PackageTool& tool_;
  SecureCommandExecutor executor_;
  LockWait lockWait_;
};

}  // namespace halvane::installer
