/*
 * Two commands form the halves of one exchange: the dry run tells the server which packages an
 * installation would add, and the confirmation later installs the package with the list the server
 * sends back. Both check their parameters and choose an installer before anything runs, then turn
 * the installer's outcome into reports. Nothing is remembered between them, so the confirmation
 * relies on its own parameters alone. A log entry that cannot be sent does not change a dry run's
 * result, whereas a dependency report that cannot be sent does.
 */
#include "commands/dependency_commands.h"

#include "commands/installer_choice.h"
#include "platform/base/text.h"
#include "platform/os/log.h"

namespace halvane::commands {
namespace {

// Folds an absent list into an empty one, so that the dependency report carries [] and not null
// when nothing would be added.
std::vector<std::string> listOrEmpty(const model::StringList& list) {
  return list.value_or(std::vector<std::string>{});
}

}  // namespace

CommandResult<> handleDryRunUpdate(reports::ReportSender& reportSender, const config::Config& cfg,
                                   const std::string& commandId, const Params& params) {
  log::info("Performing dry run update...");
  const std::string packageType = textParam(params, "package_type");
  const std::string packageName = textParam(params, "package_name");
  // textParam gives an empty text for a missing key and for a value that is not text, so this one
  // test covers both.
  if (packageType.empty() || packageName.empty()) {
    return {fail(ErrorKind::invalidInput, "package_type and package_name parameters are required")};
  }
  // The dependency report must name the server's update; without it the
  // dry run would be wasted, so it is refused before anything runs.
  const std::string updateId = textParam(params, "update_id");
  if (updateId.empty()) return {fail(ErrorKind::invalidInput, "update_id parameter is required")};

  // Up to this point the handler sends no report of its own; the returned error is the only trace
  // of the refusal.
  auto chosen = availableInstaller(packageType);
  if (!chosen) return {std::unexpected(chosen.error())};

  log::info("Dry running package: {} (type: {})", packageName, packageType);
  const installer::Outcome outcome = (*chosen)->dryRun(packageName);
  if (outcome.error) {
    // No InstallResult is taken from an outcome with an error, so the entry is built by hand with
    // a fixed exit code of 1 and no dependency report is sent.
    const model::LogReport entry{.commandId = commandId,
                                 .action = "dry_run",
                                 .result = "failed",
                                 .stdoutText = "",
                                 .stderrText = "Dry run error: " + outcome.error->message,
                                 .exitCode = 1,
                                 .durationSeconds = 0};
    // A failure to send is only logged; the command still ends with the dry run's own error.
    if (auto sent = reportSender.sendLog(cfg.agentId, entry); !sent.status) {
      sent.logFailure(
          fmt::format("Failed to report dry run failure: {}\n", sent.status.error().message));
    }
    return {failWrapped("dry run failed", *outcome.error)};
  }

  model::InstallResult dryRun = resultOf(outcome);
  // Must be set before the result is copied into the report below.
  dryRun.isDryRun = true;
  const std::vector<std::string> dependencies = listOrEmpty(dryRun.dependencies);
  const model::DependencyReport report{.packageName = packageName,
                                       .packageType = packageType,
                                       .dependencies = dependencies,
                                       .updateId = updateId,
                                       .dryRunResult = dryRun};
  model::LogReport entry = logEntryFrom(commandId, "dry_run", "success", dryRun);
  // For libbar-a and libbar-b the entry's output ends in "Dependencies found: [libbar-a libbar-b]"
  // after a line feed.
  if (!dependencies.empty()) {
    entry.stdoutText += "\nDependencies found: " + text::formatList(dependencies);
  }
  // The dependency report goes first, since the log entry is only worth sending once the report is
  // taken or kept. The command's id is passed beside the report, whose members do not name it.
  if (auto sent = reportSender.sendDependencies(cfg.agentId, report, commandId); !sent.status) {
    sent.logFailure(
        fmt::format("Failed to report dependencies: {}\n", sent.status.error().message));
    // Kept for sending again, the dependency report is followed by its log
    // entry there, as it would have been here; dropped, it takes the entry
    // along.
    std::optional<reports::ReportNote> entryNote;
    // Only the note is used here: the command already fails with the dependency report's error,
    // and the note travels back with it for the dispatcher to log afterwards.
    if (sent.fate == reports::Fate::kept) entryNote = reportSender.sendLog(cfg.agentId, entry).note;
    return {failWrapped("failed to report dependencies", sent.status.error()), entryNote};
  }
  // The server has the dependencies by now, so losing the log entry does not fail the command.
  if (auto sent = reportSender.sendLog(cfg.agentId, entry); !sent.status) {
    sent.logFailure(
        fmt::format("Failed to report dry run success: {}\n", sent.status.error().message));
  }

  if (dryRun.success) {
    log::info("✓ Dry run completed successfully in {} seconds\n", dryRun.durationSeconds);
    if (dependencies.empty()) {
      log::info("  No additional dependencies found\n");
    } else {
      log::info("  Dependencies found: {}\n", text::formatList(dependencies));
    }
  } else {
    log::error("✗ Dry run failed after {} seconds\n", dryRun.durationSeconds);
    log::error("  Error: {}\n", dryRun.errorMessage);
  }
  return {};
}

Status handleConfirmDependencies(reports::ReportSender& reportSender, const config::Config& cfg,
                                 const std::string& commandId, const Params& params) {
  log::info("Installing update with confirmed dependencies...");
  const std::string packageType = textParam(params, "package_type");
  const std::string packageName = textParam(params, "package_name");
  // A missing list, or a value that is no list, comes back empty and so leads to the update of the
  // package alone.
  const std::vector<std::string> dependencies = textListParam(params, "dependencies");
  if (packageType.empty() || packageName.empty()) {
    return fail(ErrorKind::invalidInput, "package_type and package_name parameters are required");
  }
  auto chosen = availableInstaller(packageType);
  if (!chosen) return std::unexpected(chosen.error());
  // The reference reaches the installer through chosen, which therefore has to stay alive until
  // the last use.
  installer::Installer& installer = **chosen;

  installer::Outcome outcome;
  std::string action;
  if (!dependencies.empty()) {
    log::info("Installing package with dependencies: {} (dependencies: {})", packageName,
              text::formatList(dependencies));
    // The package itself comes first, then the dependencies in the server's order: pkg with [liba,
    // libb] becomes pkg, liba, libb in a single installer call, so one refused name stops them
    // all.
    std::vector<std::string> names{packageName};
    names.insert(names.end(), dependencies.begin(), dependencies.end());
    outcome = installer.installMultiple(names);
    action = "install_with_dependencies";
  } else {
    log::info("Installing package: {} (no dependencies)", packageName);
    // This is an update and not an installation: for apt it runs with --only-upgrade, which does
    // not install a package that is missing.
    outcome = installer.updatePackage(packageName);
    action = "upgrade";
  }
  // Sends the log entry for success and failure alike and gives the command's final status. The
  // dependencies are passed separately so that the entry can list them apart from the package.
  return reportInstallation(
      reportSender, cfg.agentId, commandId, action, outcome, dependencies,
      {.succeeded = "✓ Installation with dependencies completed successfully in {} seconds\n",
       .failed = "✗ Installation with dependencies failed after {} seconds\n"});
}

}  // namespace halvane::commands
