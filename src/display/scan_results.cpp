/*
 * Builds the scan view in a fixed order: heading and time, a summary with counts, then the updates
 * group by group and a closing tip. groupOf assigns each update to one group by its package type,
 * and the kGroups table gives that group its label, heading and block printer. Counting and
 * printing both rely on groupOf, so the numbers in the summary match the blocks below. An export
 * request bypasses all of this.
 */
#include "display/scan_results.h"

#include <array>

#include <fmt/format.h>

#include "display/colors.h"
#include "display/format.h"
#include "display/lines.h"
#include "display/terminal_text.h"
#include "packages/package_types.h"

namespace halvane::display {
namespace {

using model::UpdateReportItem;

// Digests are long; the first few bytes tell them apart.
constexpr size_t kDigestWidth = 12;

void printAptBlock(std::string& out, const UpdateReportItem& u) {
  fmt::format_to(std::back_inserter(out), "{} {}{}{}\n", getPackageIcon(u.severity), color::kBold,
                 u.packageName, color::kReset);
  printVersionLine(out, u);
  printSeverityLine(out, u);
  printDescriptionLine(out, u);
  printCveLine(out, u);
  if (!u.repositorySource.empty()) {
    fmt::format_to(std::back_inserter(out), "  Source: {}\n", u.repositorySource);
  }
  if (u.sizeBytes > 0)
    fmt::format_to(std::back_inserter(out), "  Size: {}\n", formatBytes(u.sizeBytes));
}

void printDockerBlock(std::string& out, const UpdateReportItem& u) {
  fmt::format_to(std::back_inserter(out), "🐳 {}{}{}\n", color::kBold, u.packageName, color::kReset);
  printSeverityLine(out, u);
  // Both digests must be known; otherwise the line is dropped rather than showing an arrow with
  // one side blank.
  if (!u.currentVersion.empty() && !u.availableVersion.empty()) {
    fmt::format_to(std::back_inserter(out), "  Digest: {}→{}\n",
                   truncateString(u.currentVersion, kDigestWidth),
                   truncateString(u.availableVersion, kDigestWidth));
  }
  printDescriptionLine(out, u);
  printCveLine(out, u);
}

// This group can mix several package types, so the heading line names the type after the package.
void printOtherBlock(std::string& out, const UpdateReportItem& u) {
  fmt::format_to(std::back_inserter(out), "📦 {}{}{} ({})\n", color::kBold, u.packageName,
                 color::kReset, u.packageType);
  printVersionLine(out, u);
  printSeverityLine(out, u);
  printDescriptionLine(out, u);
}

using Group = UpdateGroup;

// Types are compared exactly, and whatever matches neither name, an empty type included, falls to
// the last group. No update is lost, and the group counts add up to the total.
Group groupOf(const UpdateReportItem& u) {
  if (u.packageType == packages::kApt) return Group::apt;
  if (u.packageType == packages::kDockerImage) return Group::docker;
  return Group::other;
}

// A new group needs an enumerator, an entry in kGroups and a rule in groupOf; the loops below then
// pick it up.
struct GroupView {
  Group group;
  std::string_view summaryLabel;
  std::string_view heading;
  void (*printBlock)(std::string&, const UpdateReportItem&);
};

// In the order the groups are counted and shown.
constexpr std::array<GroupView, 3> kGroups{{
    {Group::apt, "APT packages", "📦 APT Package Updates", printAptBlock},
    {Group::docker, "Docker images", "🐳 Docker Image Updates", printDockerBlock},
    {Group::other, "Other", "📋 Other Updates", printOtherBlock},
}};

// The enumerator's value is the index, so the entries of kGroups must stand in the order of those
// values. Reordering one alone would print a group under another's heading.
const GroupView& viewOf(Group group) {
  return kGroups[static_cast<size_t>(group)];
}

}  // namespace

// Takes the full list and skips other groups' updates, keeping the order of the rest. Heading and
// rule are written even if nothing matches, which printScanResults avoids by checking the count
// first. Texts are not escaped here, so the list must already be.
void printUpdateGroup(std::string& out, UpdateGroup group,
                      const std::vector<UpdateReportItem>& updates) {
  const GroupView& view = viewOf(group);
  printStyledLine(out, boldColor(color::kBlue), view.heading);
  printRule(out, "─", 50);
  for (const auto& u : updates) {
    if (groupOf(u) != view.group) continue;
    view.printBlock(out, u);
    out += '\n';
  }
}

Status printScanResults(std::string& out, const UpdateList& scanned, std::string_view exportFormat,
                        const Clock& clock) {
  // Must come before any heading is written, or the exported JSON or CSV would have the view's
  // text in front of it.
  if (!exportFormat.empty()) return exportResults(out, scanned, exportFormat);
  const UpdateList updates = escapedForTerminal(scanned);

  const std::string boldRed = boldColor(color::kRed);
  const std::string boldYellow = boldColor(color::kYellow);
  printStyledLine(out, boldRed, "🚩 Halvane Update Scan Results");
  printStyledLine(out, boldColor(color::kCyan), "Scan completed: " + formatDateTime(clock.now()));
  out += '\n';

  if (!updates || updates->empty()) {
    printStyledLine(out, boldColor(color::kGreen),
                    "✅ No updates available - system is up to date!");
    return {};
  }

  // Sized from kGroups and indexed by the same enumerator values: types apt, dnf, apt give {2, 0,
  // 1}.
  std::array<size_t, kGroups.size()> counts{};
  for (const auto& u : *updates)
    ++counts[static_cast<size_t>(groupOf(u))];

  printStyledLine(out, boldColor(color::kBlue), "📊 Summary:");
  fmt::format_to(std::back_inserter(out), "  Total updates: {}{}{}\n", boldYellow, updates->size(),
                 color::kReset);
  for (const auto& view : kGroups) {
    const size_t count = counts[static_cast<size_t>(view.group)];
    // A group with no updates gets neither a summary line nor, further down, a heading.
    if (count == 0) continue;
    fmt::format_to(std::back_inserter(out), "  {}: {}{}{}{}\n", view.summaryLabel, color::kBold,
                   color::kCyan, count, color::kReset);
  }
  out += '\n';

  for (const auto& view : kGroups) {
    if (counts[static_cast<size_t>(view.group)] > 0) printUpdateGroup(out, view.group, *updates);
  }
  // Each block already ends with a blank line, so this makes a second one to set the tip apart.
  out += '\n';
  printStyledLine(out, boldYellow,
                  "💡 Tip: Use --list-updates for detailed information or --export=json for "
                  "automation");
  return {};
}

}  // namespace halvane::display
