#include "scanner/apt_scanner.h"

#include "platform/child_limits.h"
#include "platform/process.h"
#include "platform/text.h"
#include "scanner/severity.h"
#include "scanner/tool_output.h"

namespace halvane::scanner {
namespace {

// name/archives version architecture [upgradable from: installed]
const RE2& upgradableLinePattern() {
  static const RE2 pattern(
      R"(^([^\s/]+)/([^\s]+)\s+([^\s]+)\s+([^\s]+)\s+\[upgradable from:\s+([^\]]+)\])",
      toolOutputPatternOptions());
  return pattern;
}

}  // namespace

bool APTScanner::IsAvailable() const {
  return onPath("apt");
}

Result<std::vector<client::UpdateReportItem>> APTScanner::Scan() const {
  // Without root rights the refresh fails; the index is then read as it was.
  (void)runProcess("apt-get", {"update"}, Capture::stdoutOnly, limitsFor(ChildJob::indexRefresh));

  Result<std::string> listing =
      runForOutput("apt", {"list", "--upgradable"}, limitsFor(ChildJob::updateListing));
  if (!listing) return failWrapped("failed to run apt list", listing.error());
  return parseAPTOutput(*listing);
}

std::vector<client::UpdateReportItem> parseAPTOutput(std::string_view output) {
  const std::vector<std::string_view> lines = text::scanLines(output);
  std::vector<client::UpdateReportItem> items;
  items.reserve(lines.size());
  for (std::string_view line : lines) {
    if (line.starts_with("Listing...")) continue;
    const auto groups = matchGroups<5>(upgradableLinePattern(), line);
    if (!groups) continue;
    const auto& [name, archives, available, architecture, installed] = *groups;
    items.push_back(makeUpdateItem({
        .packageType = "apt",
        .name = name,
        .currentVersion = installed,
        .availableVersion = available,
        .severity = aptSeverity(archives),
        .repository = archives,
        .architecture = architecture,
    }));
  }
  return items;
}

}  // namespace halvane::scanner
