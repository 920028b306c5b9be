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

}  // namespace

// Three runs of non-space characters parted by white space, the first split at
// its last dot that leaves both sides something, as the greedy first group
// does.
std::optional<std::array<std::string_view, 4>> updateLineGroups(std::string_view line) {
  ToolLineCursor at(line);
  const std::string_view first = at.word();
  if (first.size() < 3 || at.space().empty()) return std::nullopt;
  const size_t dot = first.substr(0, first.size() - 1).rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
  const std::string_view version = at.word();
  if (version.empty() || at.space().empty()) return std::nullopt;
  const std::string_view repository = at.word();
  if (repository.empty() || !at.rest().empty()) return std::nullopt;
  return std::array{first.substr(0, dot), first.substr(dot + 1), version, repository};
}

bool isSkipped(std::string_view line) {
  if (line.empty() || text::contains(line, kSkippedWord)) return true;
  for (std::string_view prefix : kSkippedPrefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

const RE2& updateLinePattern() {
  static const RE2 pattern(R"(^([^\s]+)\.([^\s]+)\s+([^\s]+)\s+([^\s]+)$)",
                           toolOutputPatternOptions());
  return pattern;
}

bool DnfScanner::isAvailable() const {
  return onPath("dnf");
}

Result<std::vector<client::UpdateReportItem>> DnfScanner::scan() const {
  ProcessOutcome run =
      runProcess("dnf", {"check-update"}, Capture::stdoutOnly, limitsFor(ChildJob::updateListing));
  const bool updatesListed = run.kind == ProcessOutcome::Kind::exited &&
                             run.exitStatus == kUpdatesAvailableStatus && !run.timedOut &&
                             !run.stopped;
  if (!run.succeeded() && !updatesListed)
    return failWrapped("failed to run dnf check-update", run.failure);

  // The lines first, then one rpm run for every name instead of one per line:
  // a host with thousands of updates would otherwise run rpm thousands of times.
  std::vector<client::UpdateReportItem> items =
      parseDnfOutput(run.output, [](std::string_view) { return std::string(); });
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const client::UpdateReportItem& item : items)
    names.push_back(item.packageName);
  const InstalledVersions installed = getInstalledVersions(names);
  for (client::UpdateReportItem& item : items) {
    const auto found = installed.find(item.packageName);
    item.currentVersion = found != installed.end() ? found->second : std::string(kUnknownVersion);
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

client::UpdateReportItem& appendDnfItem(std::vector<client::UpdateReportItem>& items,
                                        const std::array<std::string_view, 4>& groups) {
  const auto& [name, architecture, available, repository] = groups;
  return appendUpdateItem(items, {
                                     .packageType = "dnf",
                                     .name = name,
                                     .availableVersion = available,
                                     .severity = determineSeverity(repository, name),
                                     .repository = repository,
                                     .architecture = architecture,
                                 });
}

std::vector<client::UpdateReportItem> parseDnfOutput(
    std::string_view output, const InstalledVersionLookup& installedVersion) {
  std::vector<client::UpdateReportItem> items;
  items.reserve(text::lineCountBound(output));
  text::LineReader lines(output);
  while (const std::optional<std::string_view> rawLine = lines.next()) {
    const std::string_view line = text::trimSpace(*rawLine);
    if (isSkipped(line)) continue;
    const auto groups = matchedGroups<4>(updateLinePattern(), line,
                                         [](std::string_view l) { return updateLineGroups(l); });
    if (!groups) continue;
    const std::string_view name = (*groups)[0];
    appendDnfItem(items, *groups).currentVersion = installedVersion(name);
  }
  return items;
}

}  // namespace halvane::scanner
