#include "scanner/dnf_scanner.h"

#include "platform/child_limits.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "platform/text.h"
#include "scanner/severity.h"
#include "scanner/tool_output.h"

namespace halvane::scanner {
namespace {

// dnf check-update ends with 100 when it lists updates.
constexpr int kUpdatesAvailableStatus = 100;

// Headings of dnf's output, not updates.
constexpr std::string_view kSkippedPrefixes[] = {"Last metadata", "Dependencies", "Obsoleting"};
constexpr std::string_view kSkippedWord = "Upgraded";

// name.architecture version repository; the greedy first group puts the split
// at the last dot, so "python3.11.x86_64" is python3.11 for x86_64.
const RE2& updateLinePattern() {
  static const RE2 pattern(R"(^([^\s]+)\.([^\s]+)\s+([^\s]+)\s+([^\s]+)$)",
                           toolOutputPatternOptions());
  return pattern;
}

bool isSkipped(std::string_view line) {
  if (line.empty() || text::contains(line, kSkippedWord)) return true;
  for (std::string_view prefix : kSkippedPrefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

bool DNFScanner::IsAvailable() const {
  return onPath("dnf");
}

Result<std::vector<client::UpdateReportItem>> DNFScanner::Scan() const {
  ProcessOutcome run =
      runProcess("dnf", {"check-update"}, Capture::stdoutOnly, limitsFor(ChildJob::updateListing));
  const bool updatesListed = run.kind == ProcessOutcome::Kind::exited &&
                             run.exitStatus == kUpdatesAvailableStatus && !run.timedOut &&
                             !run.stopped;
  if (!run.succeeded() && !updatesListed)
    return failWrapped("failed to run dnf check-update", Error{run.failure});
  auto items = parseDNFOutput(run.output);
  // A stop cuts the version lookups short: "unknown" versions are no result.
  if (stopRequested()) return fail("dnf scan cut short: the agent is shutting down");
  return items;
}

std::string getInstalledVersion(std::string_view packageName) {
  static constexpr std::string_view kUnknown = "unknown";
  // The name comes from repository metadata; one that looks like an option
  // ("--eval=%(...)") would make rpm run it.
  if (packageName.starts_with("-")) return std::string(kUnknown);
  Result<std::string> version =
      runForOutput("rpm", {"-q", "--queryformat", "%{VERSION}", std::string(packageName)},
                   limitsFor(ChildJob::versionQuery));
  if (!version) return std::string(kUnknown);
  return std::string(text::trimSpace(*version));
}

std::vector<client::UpdateReportItem> parseDNFOutput(
    std::string_view output, const InstalledVersionLookup& installedVersion) {
  const std::vector<std::string_view> lines = text::scanLines(output);
  std::vector<client::UpdateReportItem> items;
  items.reserve(lines.size());
  for (std::string_view rawLine : lines) {
    const std::string_view line = text::trimSpace(rawLine);
    if (isSkipped(line)) continue;
    const auto groups = matchGroups<4>(updateLinePattern(), line);
    if (!groups) continue;
    const auto& [name, architecture, available, repository] = *groups;
    const std::string current = installedVersion(name);
    items.push_back(makeUpdateItem({
        .packageType = "dnf",
        .name = name,
        .currentVersion = current,
        .availableVersion = available,
        .severity = determineSeverity(repository, name),
        .repository = repository,
        .architecture = architecture,
    }));
  }
  return items;
}

}  // namespace halvane::scanner
