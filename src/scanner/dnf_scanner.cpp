#include "scanner/dnf_scanner.h"

#include "model/child_limits.h"
#include "packages/package_types.h"
#include "packages/rpm_query.h"
#include "platform/base/text.h"
#include "platform/os/process.h"
#include "platform/os/stop_signal.h"
#include "scanner/severity.h"
#include "scanner/tool_output.h"

namespace halvane::scanner {
namespace {

// dnf check-update ends with 100 when it lists updates.
constexpr int kUpdatesAvailableStatus = 100;

// Headings of dnf's output, not updates.
constexpr std::string_view kSkippedPrefixes[] = {"Last metadata", "Dependencies", "Obsoleting"};
// Looked for anywhere in the line, unlike the prefixes above.
constexpr std::string_view kSkippedWord = "Upgraded";

constexpr std::string_view kUnknownVersion = "unknown";

// What a line of "dnf check-update", trimmed, must match to be an update,
// its groups: name, architecture, version on offer, repository. The first
// column is name and architecture joined by a dot; the greedy first group
// splits it at the last dot, so "python3.11.x86_64" is python3.11 for x86_64.
const RE2& updateLinePattern() {
  static const RE2 pattern(R"(^([^\s]+)\.([^\s]+)\s+([^\s]+)\s+([^\s]+)$)",
                           toolOutputPatternOptions());
  return pattern;
}

// Expects a trimmed line: a heading with blanks before it would not match its prefix.
bool isSkipped(std::string_view line) {
  if (line.empty() || text::contains(line, kSkippedWord)) return true;
  for (std::string_view prefix : kSkippedPrefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// Appends the item of one update line, from its four groups, and returns it
// for its installed version, which the line does not give.
model::UpdateReportItem& appendDnfItem(std::vector<model::UpdateReportItem>& items,
                                       const std::array<std::string_view, 4>& groups) {
  const auto& [name, architecture, available, repository] = groups;
  return appendUpdateItem(items, {
                                     .packageType = packages::kDnf,
                                     .name = name,
                                     .availableVersion = available,
                                     .severity = determineSeverity(repository, name),
                                     .repository = repository,
                                     .architecture = architecture,
                                 });
}

}  // namespace

bool DnfScanner::isAvailable() const {
  return onPath("dnf");
}

Result<std::vector<model::UpdateReportItem>> DnfScanner::scan() const {
  ProcessOutcome run = runProcess("dnf", {"check-update"}, Capture::stdoutOnly,
                                  model::limitsFor(model::ChildJob::updateListing));
  const bool updatesListed = run.kind == ProcessOutcome::Kind::exited &&
                             run.exitStatus == kUpdatesAvailableStatus && !run.timedOut &&
                             !run.stopped;
  if (!run.succeeded() && !updatesListed)
    return failWrapped("failed to run dnf check-update", run.failure);

  // The lines first, then one rpm run for every name instead of one per line:
  // a host with thousands of updates would otherwise run rpm thousands of times.
  std::vector<model::UpdateReportItem> items =
      parseDnfOutput(run.output, [](std::string_view) { return std::string(); });
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const model::UpdateReportItem& item : items)
    names.push_back(item.packageName);
  const InstalledVersions installed = getInstalledVersions(names);
  for (model::UpdateReportItem& item : items) {
    const auto found = installed.find(item.packageName);
    item.currentVersion = found != installed.end() ? found->second : std::string(kUnknownVersion);
  }
  // A stop cuts the version lookups short: "unknown" versions are no result.
  if (stopRequested()) return fail("dnf scan cut short: the agent is shutting down");
  return items;
}

InstalledVersions getInstalledVersions(const std::vector<std::string>& names) {
  InstalledVersions versions;
  for (const auto& row : packages::queryInstalledRpms(names, {"%{NAME}", "%{VERSION}"}).rows)
    versions[row[0]] += row[1];
  return versions;
}

// One rpm query per call, so it suits single names; scan() asks for its names together.
std::string getInstalledVersion(std::string_view packageName) {
  const InstalledVersions versions = getInstalledVersions({std::string(packageName)});
  const auto found = versions.find(packageName);
  return found != versions.end() ? found->second : std::string(kUnknownVersion);
}

std::vector<model::UpdateReportItem> parseDnfOutput(
    std::string_view output, const InstalledVersionLookup& installedVersion) {
  std::vector<model::UpdateReportItem> items;
  items.reserve(text::lineCountBound(output));
  text::LineReader lines(output);
  while (const std::optional<std::string_view> rawLine = lines.next()) {
    const std::string_view line = text::trimSpace(*rawLine);
    if (isSkipped(line)) continue;
    const auto groups = matchGroups<4>(updateLinePattern(), line);
    if (!groups) continue;
    const std::string_view name = (*groups)[0];
    appendDnfItem(items, *groups).currentVersion = installedVersion(name);
  }
  return items;
}

}  // namespace halvane::scanner
