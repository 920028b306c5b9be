/*
 * Carries out two separate commands: a simulated install that tells the server which dependencies
 * a package would pull in, and an install of that package together with the dependencies its own
 * parameters list. Both read their parameters, then get an installer for the package type, and
 * return an error before any tool runs if either step fails. Nothing is remembered here between
 * the two commands, so the second works only from the list it is sent. A returned error describes
 * the work or the dependency report, while a dry run log entry that cannot be sent is only logged.
 */
#include "agent/dependency_commands.h"

#include "agent/installer_choice.h"
#include "platform/log.h"
#include "platform/text.h"

namespace halvane::agent {
namespace {

// An absent list becomes an empty one, so callers can test empty() and format the names without
// first asking whether the list is there.
std::vector<std::string> listOrEmpty(const client::StringList& list) {
  return list.value_or(std::vector<std::string>{});
}

}  // namespace

// The steps run in a fixed order: parameters, installer, simulation, dependency report, log entry.
// A simulation that ends with an error skips the dependency report and sends only a "failed" log
// entry.
Status handleDryRunUpdate(client::Client& apiClient, const config::Config& cfg,
                          const std::string& commandID, const Params& params) {
  log::line("Performing dry run update...");
  const std::string packageType = textParam(params, "package_type");
  const std::string packageName = textParam(params, "package_name");
  // An empty text counts as missing, so a parameter sent as "" is refused too.
  if (packageType.empty() || packageName.empty()) {
    return fail("package_type and package_name parameters are required");
  }
  // The dependency report must name the server's update; without it the
  // dry run would be wasted, so it is refused before anything runs.
  const std::string updateID = textParam(params, "update_id");
  if (updateID.empty()) return fail("update_id parameter is required");

  // The error is passed on unchanged, and nothing is reported to the server from here.
  auto chosen = availableInstaller(packageType);
  if (!chosen) return std::unexpected(chosen.error());

  log::printf("Dry running package: {} (type: {})", packageName, packageType);
  const installer::Outcome outcome = (*chosen)->DryRun(packageName);
  if (outcome.error) {
    // Built by hand instead of through logEntryFrom: exit code 1 and duration 0 are fixed values,
    // not measurements, and the installer's message travels in Stderr.
    const client::LogReport entry{.CommandID = commandID,
                                  .Action = "dry_run",
                                  .Result = "failed",
                                  .Stdout = "",
                                  .Stderr = "Dry run error: " + outcome.error->message,
                                  .ExitCode = 1,
                                  .DurationSeconds = 0};
    // A failed send is only logged, so that the caller still gets the error of the dry run itself.
    if (auto sent = apiClient.ReportLog(cfg.AgentID, entry); !sent) {
      log::printf("Failed to report dry run failure: {}\n", sent.error().message);
    }
    return failWrapped("dry run failed", *outcome.error);
  }

  // Held as a separate object because it is marked as a dry run before it goes into both the
  // dependency report and the log entry.
  client::InstallResult dryRun = resultOf(outcome);
  dryRun.IsDryRun = true;
  const std::vector<std::string> dependencies = listOrEmpty(dryRun.Dependencies);
  const client::DependencyReport report{.PackageName = packageName,
                                        .PackageType = packageType,
                                        .Dependencies = dependencies,
                                        .UpdateID = updateID,
                                        .DryRunResult = dryRun};
  // Prepared before the dependency report is sent, because the failure branch below may need to
  // send the same entry.
  client::LogReport entry = logEntryFrom(commandID, "dry_run", "success", dryRun);
  if (!dependencies.empty()) {
    entry.Stdout += "\nDependencies found: " + text::formatList(dependencies);
  }
  if (auto sent = apiClient.ReportDependencies(cfg.AgentID, report); !sent) {
    log::printf("Failed to report dependencies: {}\n", sent.error().message);
    // Kept for sending again, the dependency report is followed by its log
    // entry there, as it would have been here.
    if (apiClient.lastReportWaits()) (void)apiClient.ReportLog(cfg.AgentID, entry);
    // Returned whether or not the log entry was passed on above; that result is dropped on
    // purpose, as the dependency report's error is the one that matters.
    return failWrapped("failed to report dependencies", sent.error());
  }
  // The dependency report has been sent by now, so losing the log entry does not fail the command.
  if (auto sent = apiClient.ReportLog(cfg.AgentID, entry); !sent) {
    log::printf("Failed to report dry run success: {}\n", sent.error().message);
  }

  if (dryRun.Success) {
    log::printf("✓ Dry run completed successfully in {} seconds\n", dryRun.DurationSeconds);
    if (dependencies.empty()) {
      log::line("  No additional dependencies found\n");
    } else {
      log::printf("  Dependencies found: {}\n", text::formatList(dependencies));
    }
  } else {
    log::printf("✗ Dry run failed after {} seconds\n", dryRun.DurationSeconds);
    log::printf("  Error: {}\n", dryRun.ErrorMessage);
  }
  return {};
}

// Chooses between two installer calls by whether dependencies came with the command, then leaves
// reporting and the returned status to reportInstallation.
Status handleConfirmDependencies(client::Client& apiClient, const config::Config& cfg,
                                 const std::string& commandID, const Params& params) {
  log::line("Installing update with confirmed dependencies...");
  const std::string packageType = textParam(params, "package_type");
  const std::string packageName = textParam(params, "package_name");
  // Unlike the two names, this list may be empty: that selects the update of the package alone.
  const std::vector<std::string> dependencies = textListParam(params, "dependencies");
  if (packageType.empty() || packageName.empty()) {
    return fail("package_type and package_name parameters are required");
  }
  auto chosen = availableInstaller(packageType);
  if (!chosen) return std::unexpected(chosen.error());
  // Valid only after the check above, since opening a result that holds an error is undefined.
  // Keep `chosen` in scope for as long as this reference is used.
  installer::Installer& installer = **chosen;

  installer::Outcome outcome;
  std::string action;
  if (!dependencies.empty()) {
    log::printf("Installing package with dependencies: {} (dependencies: {})", packageName,
                text::formatList(dependencies));
    // The requested package comes first, then the dependencies in the order received: package "a"
    // with "b" and "c" gives a, b, c. Repeated names are not removed.
    std::vector<std::string> names{packageName};
    names.insert(names.end(), dependencies.begin(), dependencies.end());
    outcome = installer.InstallMultiple(names);
    action = "install_with_dependencies";
  } else {
    log::printf("Installing package: {} (no dependencies)", packageName);
    outcome = installer.UpdatePackage(packageName);
    action = "upgrade";
  }
  return reportInstallation(
      apiClient, cfg.AgentID, commandID, action, outcome, dependencies,
      {.succeeded = "✓ Installation with dependencies completed successfully in {} seconds\n",
       .failed = "✗ Installation with dependencies failed after {} seconds\n"});
}

}  // namespace halvane::agent
