#include "scanner/dnf_scanner.h"

#include "platform/process.h"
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

bool DNFScanner::IsAvailable() const {
  return onPath("dnf");
}

Result<std::vector<client::UpdateReportItem>> DNFScanner::Scan() const {
  ProcessOutcome run = runProcess("dnf", {"check-update"}, Capture::stdoutOnly);
  const bool updatesListed =
      run.kind == ProcessOutcome::Kind::exited && run.exitStatus == kUpdatesAvailableStatus;
  if (!run.succeeded() && !updatesListed)
    return failWrapped("failed to run dnf check-update", Error{run.failure});
  return parseDNFOutput(run.output);
}

std::string getInstalledVersion(std::string_view packageName) {
  static constexpr std::string_view kUnknown = "unknown";
  // The name comes from repository metadata; one that looks like an option
  // ("--eval=%(...)") would make rpm run it.
  if (packageName.starts_with("-")) return std::string(kUnknown);
  Result<std::string> version =
      runForOutput("rpm", {"-q", "--queryformat", "%{VERSION}", std::string(packageName)});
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
    const auto groups = matchedGroups<4>(updateLinePattern(), line,
                                         [](std::string_view l) { return updateLineGroups(l); });
    if (!groups) continue;
    const auto& [name, architecture, available, repository] = *groups;
    const std::string current = installedVersion(name);
    appendUpdateItem(items, {
                                .packageType = "dnf",
                                .name = name,
                                .currentVersion = current,
                                .availableVersion = available,
                                .severity = determineSeverity(repository, name),
                                .repository = repository,
                                .architecture = architecture,
                            });
  }
  return items;
}

}  // namespace halvane::scanner
