#include "commands/scan_command.h"

#include "platform/base/text.h"
#include "platform/os/log.h"

namespace halvane::commands {

CommandResult<size_t> handleScanUpdates(reports::ReportSender& reportSender,
                                        const config::Config& cfg,
                                        const scanner::ScannerSet& scanners,
                                        const std::string& commandId, const Clock& clock) {
  log::info("Scanning for updates...");
  scanner::HostScan scan = scanner::scanHost(scanners, scanner::kLogVoice);

  const bool success = !scan.updates.empty() || scan.errors.empty();
  std::string summary = "Scan Results:\n" + text::join(scan.results, "\n");
  if (!scan.errors.empty()) summary += "\nScan Errors:\n" + text::join(scan.errors, "\n");
  if (!scan.updates.empty())
    summary += fmt::format("\nTotal Updates Found: {}", scan.updates.size());

  const model::LogReport entry{.commandId = commandId,
                               .action = "scan_updates",
                               .result = success ? "success" : "failure",
                               .stdoutText = summary,
                               .stderrText = text::join(scan.errors, "\n"),
                               .exitCode = success ? 0 : 1,
                               .durationSeconds = 0};

  // The log entry first, then the update list, each on its own: when the
  // list is later lost for good the outbox logs it, and the entry stays as
  // the server has it.
  if (auto sent = reportSender.sendLog(cfg.agentId, entry); !sent.status) {
    sent.logFailure(fmt::format("Failed to report scan log: {}\n", sent.status.error().message));
  }

  if (scan.updates.empty()) {
    log::info("✓ No updates found");
  } else {
    const size_t count = scan.updates.size();
    const model::UpdateReport report{
        .commandId = commandId, .timestamp = clock.now(), .updates = std::move(scan.updates)};
    if (auto sent = reportSender.sendUpdates(cfg.agentId, report); !sent.status) {
      return {failWrapped("failed to report updates", sent.status.error()), std::move(sent.note)};
    }
    log::info("✓ Reported {} updates to server\n", count);
    return {count};
  }
  if (!scan.errors.empty()) {
    return {fail("all scanners failed: {}", text::join(scan.errors, "; "))};
  }
  return {0};
}

}  // namespace halvane::commands
