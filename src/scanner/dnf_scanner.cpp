#include "scanner/dnf_scanner.h"

#include "platform/child_limits.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "platform/text.h"
#include "scanner/rpm_query.h"
#include "scanner/severity.h"
#include "scanner/tool_output.h"

namespace halvane::scanner {
namespace {

// dnf check-update ends with 100 when it lists updates.
constexpr int kUpdatesAvailableStatus = 100;

// Headings of dnf's output, not updates.
constexpr std::string_view kSkippedPrefixes[] = {"Last metadata", "Dependencies", "Obsoleting"};
constexpr std::string_view kSkippedWord = "Upgraded";

constexpr std::string_view kUnknownVersion = "unknown";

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

  // The lines first, then one rpm run for every name instead of one per line:
  // a host with thousands of updates would otherwise run rpm thousands of times.
  std::vector<client::UpdateReportItem> items =
      parseDNFOutput(run.output, [](std::string_view) { return std::string(); });
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const client::UpdateReportItem& item : items)
    names.push_back(item.PackageName);
  const InstalledVersions installed = getInstalledVersions(names);
  for (client::UpdateReportItem& item : items) {
    const auto found = installed.find(item.PackageName);
    item.CurrentVersion = found != installed.end() ? found->second : std::string(kUnknownVersion);
  }
  // A stop cuts the version lookups short: "unknown" versions are no result.
  if (stopRequested()) return fail("dnf scan cut short: the agent is shutting down");
  return items;
}

InstalledVersions getInstalledVersions(const std::vector<std::string>& names) {
  InstalledVersions versions;
  for (const auto& row : queryInstalledRpms(names, {"%{NAME}", "%{VERSION}"}).rows)
    versions[row[0]] += row[1];
  return versions;
}

std::string getInstalledVersion(std::string_view packageName) {
  const InstalledVersions versions = getInstalledVersions({std::string(packageName)});
  const auto found = versions.find(packageName);
  return found != versions.end() ? found->second : std::string(kUnknownVersion);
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
