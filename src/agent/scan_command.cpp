#include "agent/scan_command.h"

#include "agent/report_failure.h"
#include "platform/log.h"
#include "platform/text.h"

namespace halvane::agent {
namespace {

// How one scanner appears in the log and the summary.
struct ScanStep {
  scanner::UpdateScanner* scanner;  // null: not present
  const char* notAvailable;
  const char* progress;
  const char* failed;  // followed by the error
  const char* found;   // "Found {} ... updates"
};

}  // namespace

Result<size_t> handleScanUpdates(client::Client& apiClient, const config::Config& cfg,
                                 const ScannerSet& scanners, const std::string& commandId,
                                 const Clock& clock) {
  log::line("Scanning for updates...");
  const ScanStep steps[] = {
      {&scanners.apt, "APT scanner not available", "  - Scanning APT packages...",
       "APT scan failed: ", "Found {} APT updates"},
      {&scanners.dnf, "DNF scanner not available", "  - Scanning DNF packages...",
       "DNF scan failed: ", "Found {} DNF updates"},
      {scanners.docker, "Docker scanner not available", "  - Scanning Docker images...",
       "Docker scan failed: ", "Found {} Docker image updates"},
  };

  std::vector<std::string> results;
  std::vector<std::string> errors;
  std::vector<client::UpdateReportItem> updates;
  for (const ScanStep& step : steps) {
    if (step.scanner == nullptr || !step.scanner->isAvailable()) {
      results.emplace_back(step.notAvailable);
      continue;
    }
    log::line(step.progress);
    auto found = step.scanner->scan();
    if (!found) {
      std::string message = step.failed + found.error().message;
      log::printf("    {}\n", message);
      errors.push_back(std::move(message));
      continue;
    }
    std::string message = fmt::format(fmt::runtime(step.found), found->size());
    log::printf("    {}\n", message);
    results.push_back(std::move(message));
    updates.insert(updates.end(), std::make_move_iterator(found->begin()),
                   std::make_move_iterator(found->end()));
  }
  results.emplace_back("Windows Update scanner not available");
  results.emplace_back("Winget scanner not available");

  const bool success = !updates.empty() || errors.empty();
  std::string summary = "Scan Results:\n" + text::join(results, "\n");
  if (!errors.empty()) summary += "\nScan Errors:\n" + text::join(errors, "\n");
  if (!updates.empty()) summary += fmt::format("\nTotal Updates Found: {}", updates.size());

  const client::LogReport entry{.commandId = commandId,
                                .action = "scan_updates",
                                .result = success ? "success" : "failure",
                                .stdoutText = summary,
                                .stderrText = text::join(errors, "\n"),
                                .exitCode = success ? 0 : 1,
                                .durationSeconds = 0};

  // The log entry first, then the update list, each on its own: when the
  // list is later lost for good the outbox logs it, and the entry stays as
  // the server has it.
  if (auto sent = apiClient.reportLog(cfg.agentId, entry); !sent) {
    logReportFailure(apiClient,
                     fmt::format("Failed to report scan log: {}\n", sent.error().message));
  }

  if (updates.empty()) {
    log::line("✓ No updates found");
  } else {
    const size_t count = updates.size();
    const client::UpdateReport report{
        .commandId = commandId, .timestamp = clock.now(), .updates = std::move(updates)};
    if (auto sent = apiClient.reportUpdates(cfg.agentId, report); !sent) {
      return failWrapped("failed to report updates", sent.error());
    }
    log::printf("✓ Reported {} updates to server\n", count);
    return count;
  }
  if (!errors.empty()) return fail("all scanners failed: {}", text::join(errors, "; "));
  return 0;
}

}  // namespace halvane::agent
