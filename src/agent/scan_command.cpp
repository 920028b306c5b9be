#include "agent/scan_command.h"

#include "agent/report_failure.h"
#include "platform/log.h"
#include "platform/text.h"

namespace halvane::agent {

Result<size_t> handleScanUpdates(client::Client& apiClient, const config::Config& cfg,
                                 const ScannerSet& scanners, const std::string& commandId,
                                 const Clock& clock) {
  log::info("Scanning for updates...");
  HostScan scan = scanHost(scanners, kLogVoice);

  const bool success = !scan.updates.empty() || scan.errors.empty();
  std::string summary = "Scan Results:\n" + text::join(scan.results, "\n");
  if (!scan.errors.empty()) summary += "\nScan Errors:\n" + text::join(scan.errors, "\n");
  if (!scan.updates.empty())
    summary += fmt::format("\nTotal Updates Found: {}", scan.updates.size());

  const client::LogReport entry{.commandId = commandId,
                                .action = "scan_updates",
                                .result = success ? "success" : "failure",
                                .stdoutText = summary,
                                .stderrText = text::join(scan.errors, "\n"),
                                .exitCode = success ? 0 : 1,
                                .durationSeconds = 0};

  // The log entry first, then the update list, each on its own: when the
  // list is later lost for good the outbox logs it, and the entry stays as
  // the server has it.
  if (auto sent = apiClient.reportLog(cfg.agentId, entry); !sent) {
    logReportFailure(apiClient,
                     fmt::format("Failed to report scan log: {}\n", sent.error().message));
  }

  if (scan.updates.empty()) {
    log::info("✓ No updates found");
  } else {
    const size_t count = scan.updates.size();
    const client::UpdateReport report{
        .commandId = commandId, .timestamp = clock.now(), .updates = std::move(scan.updates)};
    if (auto sent = apiClient.reportUpdates(cfg.agentId, report); !sent) {
      return failWrapped("failed to report updates", sent.error());
    }
    log::info("✓ Reported {} updates to server\n", count);
    return count;
  }
  if (!scan.errors.empty()) return fail("all scanners failed: {}", text::join(scan.errors, "; "));
  return 0;
}

}  // namespace halvane::agent
