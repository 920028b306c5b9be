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
#include "installer/installer.h"
#include "installer/name_checks.h"
#include "installer/package_locks.h"
#include "installer/stopwatch.h"
#include "packages/installed_packages.h"
#include "platform/os/log.h"

namespace halvane::installer {

// What a failed index refresh before an operation does.
enum class Refresh { none, stops, warns };

// How a command meets a lock another process holds: run once (a simulation
// takes none), run again after a pause while it fails on one, or that and
// told the seconds left to wait for the package database's lock itself.
enum class Locks { none, retried, awaited };

// How an install of named packages keeps from removing what was not asked
// for: the tool refuses such a plan (apt-get --no-remove) and the error then
// names the removals, or the operation's `plan` is simulated first and
// refused when it removes an installed package.
enum class RemovalGuard { refusedByTool, planFirst };

// One operation of the installer contract.
struct ToolOperation {
  std::vector<std::string_view> head;  // the subcommand and its flags, before the names
  std::string_view failure;            // "APT install failed"; ": CAUSE" follows
  std::string_view action;             // the result's action on success
  Refresh refresh = Refresh::none;
  Locks locks = Locks::retried;
  std::vector<std::string_view> plan;  // simulated first with RemovalGuard::planFirst
};

// One package tool: its command, the names it takes, how it reads its
// output and the package database, and its operations.
struct PackageTool {
  std::string_view packageType;  // "apt"
  std::string_view command;      // "apt-get"
  NameRule names;
  // Refuses names the tool would read as more than a package's own name
  // ("FAILURE-PREFIX: ..."); null when the name rule is enough.
  std::optional<Outcome> (*refuseSpecs)(const std::vector<std::string>& names,
                                        std::string_view failurePrefix);
  packages::InstalledPackages (*installed)(const std::vector<std::string>& names);
  std::optional<packages::HeldLock> (*lockIn)(std::string_view output);
  // What every command carries after its head; the seconds are given to
  // Locks::awaited commands only.
  std::vector<std::string> (*settings)(std::optional<int64_t> databaseLockSeconds);
  std::vector<std::string> (*dependenciesIn)(std::string_view output, std::string_view packageName);
  std::vector<std::string> (*removalsIn)(std::string_view output);
  RemovalGuard removalGuard;

  // The refresh: its head; when it stops an operation, the result's message
  // and the error's prefix ("Failed to update APT cache: CAUSE", "apt-get
  // update failed: CAUSE"); when it only warns, the warning ("{}": CAUSE).
  std::vector<std::string_view> refreshHead;
  std::string_view refreshFailed;
  std::string_view refreshError;
  std::string_view refreshWarning;

  ToolOperation install;  // installMultiple
  ToolOperation update;   // updatePackage
  ToolOperation upgrade;
  ToolOperation dryRun;
};

// The installer of one package tool: every command through the executor,
// the names refused first (the name rule, then refuseSpecs), and timing from
// just before the first command the tool runs. Installs of named packages are
// checked against the package database afterwards (verifiedInstall); a dry
// run reads the dependencies and removals of its plan even when it failed,
// and any found make it a success (dryRunOutcome). What an operation has to
// tell while it runs goes to `notices` as it happens: a refresh it goes on
// without (a warning), the first wait for a lock and the removals a dry run's
// plan shows ("would remove: foo, qux").
class PackageToolInstaller : public Installer {
 public:
  PackageToolInstaller(const PackageTool& tool, SecureCommandExecutor executor, LockWait lockWait,
                       log::Sink notices)
      : tool_(tool),
        executor_(executor),
        lockWait_(std::move(lockWait)),
        notices_(std::move(notices)) {}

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
  std::optional<Outcome> refuseNames(const std::vector<std::string>& names,
                                     const ToolOperation& operation) const;
  // Nothing when the operation goes on, else the outcome that ends it.
  std::optional<Outcome> refreshFirst(const ToolOperation& operation, const Stopwatch& watch) const;
  // The refusal of a plan that removes installed packages ("FAILURE-PREFIX:
  // the install would remove ..."), with the simulation's output.
  std::optional<Outcome> refuseRemovals(const ToolOperation& operation,
                                        const std::vector<std::string>& names,
                                        const Stopwatch& watch) const;
  // The tool with `head`, the settings and `names`.
  CommandRun run(const std::vector<std::string_view>& head, const std::vector<std::string>& names,
                 Locks locks) const;
  // installMultiple and updatePackage.
  Outcome installNames(const ToolOperation& operation, const std::vector<std::string>& names);

  const PackageTool& tool_;
  SecureCommandExecutor executor_;
  LockWait lockWait_;
  log::Sink notices_;
};

}  // namespace halvane::installer
