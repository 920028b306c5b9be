#include "scanner/apt_scanner.h"

#include "platform/child_limits.h"
#include "platform/process.h"
#include "platform/text.h"
#include "scanner/severity.h"
#include "scanner/tool_output.h"

namespace halvane::scanner {
namespace {

constexpr std::string_view kUpgradableFrom = "[upgradable from:";

}  // namespace

// Every group but the last is a run that its successor cannot take
// part of (no white space, no "/" in the name), so each is the longest run
// from where the one before ended. The last group, any bytes up to the first
// "]", begins after the white space that follows the colon, less its last
// character when "]" follows at once: there the expression's \s+ gives one
// back so that the group is not empty.
std::optional<std::array<std::string_view, 5>> upgradableLineGroups(std::string_view line) {
  ToolLineCursor at(line);
  const std::string_view name = at.wordUntil('/');
  if (name.empty() || !at.skip("/")) return std::nullopt;
  const std::string_view archives = at.word();
  if (archives.empty() || at.space().empty()) return std::nullopt;
  const std::string_view available = at.word();
  if (available.empty() || at.space().empty()) return std::nullopt;
  const std::string_view architecture = at.word();
  if (architecture.empty() || at.space().empty() || !at.skip(kUpgradableFrom)) return std::nullopt;
  const std::string_view gap = at.space();
  if (gap.empty()) return std::nullopt;
  std::string_view rest = at.rest();
  if (rest.starts_with("]")) {
    if (gap.size() < 2) return std::nullopt;
    rest = line.substr(line.size() - rest.size() - 1);
  }
  const size_t close = rest.find(']');
  if (close == 0 || close == std::string_view::npos) return std::nullopt;
  return std::array{name, archives, available, architecture, rest.substr(0, close)};
}

const RE2& upgradableLinePattern() {
  static const RE2 pattern(
      R"(^([^\s/]+)/([^\s]+)\s+([^\s]+)\s+([^\s]+)\s+\[upgradable from:\s+([^\]]+)\])",
      toolOutputPatternOptions());
  return pattern;
}

bool AptScanner::isAvailable() const {
  return onPath("apt");
}

Result<std::vector<client::UpdateReportItem>> AptScanner::scan() const {
  // Without root rights the refresh fails; the index is then read as it was.
  (void)runProcess("apt-get", {"update"}, Capture::stdoutOnly, limitsFor(ChildJob::indexRefresh));

  Result<std::string> listing =
      runForOutput("apt", {"list", "--upgradable"}, limitsFor(ChildJob::updateListing));
  if (!listing) return failWrapped("failed to run apt list", listing.error());
  return parseAptOutput(*listing);
}

void appendAptItem(std::vector<client::UpdateReportItem>& items,
                   const std::array<std::string_view, 5>& groups) {
  const auto& [name, archives, available, architecture, installed] = groups;
  appendUpdateItem(items, {
                              .packageType = "apt",
                              .name = name,
                              .currentVersion = installed,
                              .availableVersion = available,
                              .severity = aptSeverity(archives),
                              .repository = archives,
                              .architecture = architecture,
                          });
}

std::vector<client::UpdateReportItem> parseAptOutput(std::string_view output) {
  std::vector<client::UpdateReportItem> items;
  items.reserve(text::lineCountBound(output));
  text::LineReader lines(output);
  while (const std::optional<std::string_view> line = lines.next()) {
    if (line->starts_with("Listing...")) continue;
    const auto groups = matchedGroups<5>(
        upgradableLinePattern(), *line, [](std::string_view l) { return upgradableLineGroups(l); });
    if (groups) appendAptItem(items, *groups);
  }
  return items;
}

}  // namespace halvane::scanner
