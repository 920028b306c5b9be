#include "scanner/apt_scanner.h"

#include "model/child_limits.h"
#include "packages/package_types.h"
#include "platform/base/text.h"
#include "platform/os/process.h"
#include "scanner/severity.h"
#include "scanner/tool_output.h"

namespace halvane::scanner {
namespace {

// What a line of "apt list --upgradable" must match to be an update, its
// groups: name, archives, version on offer, architecture, installed version:
// name/archives version architecture [upgradable from: installed]
const RE2& upgradableLinePattern() {
  static const RE2 pattern(
      R"(^([^\s/]+)/([^\s]+)\s+([^\s]+)\s+([^\s]+)\s+\[upgradable from:\s+([^\]]+)\])",
      toolOutputPatternOptions());
  return pattern;
}

// Appends the item of one upgradable line, from its five groups.
void appendAptItem(std::vector<model::UpdateReportItem>& items,
                   const std::array<std::string_view, 5>& groups) {
  const auto& [name, archives, available, architecture, installed] = groups;
  appendUpdateItem(items, {
                              .packageType = packages::kApt,
                              .name = name,
                              .currentVersion = installed,
                              .availableVersion = available,
                              .severity = aptSeverity(archives),
                              .repository = archives,
                              .architecture = architecture,
                          });
}

}  // namespace

bool AptScanner::isAvailable() const {
  return onPath("apt");
}

Result<std::vector<model::UpdateReportItem>> AptScanner::scan() const {
  // Without root rights the refresh fails; the index is then read as it was.
  (void)runProcess("apt-get", {"update"}, Capture::stdoutOnly,
                   model::limitsFor(model::ChildJob::indexRefresh));

  Result<std::string> listing = runForOutput("apt", {"list", "--upgradable"},
                                             model::limitsFor(model::ChildJob::updateListing));
  if (!listing) return failWrapped("failed to run apt list", listing.error());
  return parseAptOutput(*listing);
}

std::vector<model::UpdateReportItem> parseAptOutput(std::string_view output) {
  std::vector<model::UpdateReportItem> items;
  items.reserve(text::lineCountBound(output));
  text::LineReader lines(output);
  while (const std::optional<std::string_view> line = lines.next()) {
    if (line->starts_with("Listing...")) continue;
    if (const auto groups = matchGroups<5>(upgradableLinePattern(), *line))
      appendAptItem(items, *groups);
  }
  return items;
}

}  // namespace halvane::scanner
