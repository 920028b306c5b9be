#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "client/records.h"
#include "platform/error.h"

namespace halvane::scanner {

// Finds the RPM packages for which the enabled DNF repositories offer a
// newer version. Runs dnf and rpm as the agent's own user; keeps no state.
class DnfScanner {
 public:
  // True when "dnf" is found on the search path.
  bool isAvailable() const;

  // Runs "dnf check-update" and returns the updates it lists, in its order,
  // each with its installed version from rpm (one rpm run for all). Fails with "failed to run dnf
  // check-update: " and the run error unless dnf exits with 0 or 100.
  Result<std::vector<client::UpdateReportItem>> scan() const;
};

// What a line of "dnf check-update", trimmed, must match to be an update,
// its groups: name, architecture, version on offer, repository. The first
// column is name and architecture joined by a dot; the greedy first group
// splits it at the last dot, so "python3.11.x86_64" is python3.11 for x86_64.
const RE2& updateLinePattern();

// The four groups of a trimmed line that updateLinePattern() matched, found
// by position, the same that the expression's captures give (nothing for a
// line it did not match).
std::optional<std::array<std::string_view, 4>> updateLineGroups(std::string_view line);

// Gives the installed version of a package by name.
using InstalledVersionLookup = std::function<std::string(std::string_view packageName)>;

// The installed version (%{VERSION}, without epoch or release) of a package;
// several installed versions come run together, in rpm's order. "unknown"
// when rpm does not list it (the package is not installed, rpm is missing) or
// when the name begins with "-", which rpm would read as an option.
std::string getInstalledVersion(std::string_view packageName);

// Installed versions by package name, as getInstalledVersion gives them.
using InstalledVersions = std::map<std::string, std::string, std::less<>>;

// The installed versions of all the names from one rpm run (see
// queryInstalledRpms); a name rpm does not list is absent.
InstalledVersions getInstalledVersions(const std::vector<std::string>& names);

// Appends the item of one update line, from its four groups, and returns it
// for its installed version, which the line does not give.
client::UpdateReportItem& appendDnfItem(std::vector<client::UpdateReportItem>& items,
                                        const std::array<std::string_view, 4>& groups);

// The items of the output of "dnf check-update", one per matching line in
// order, each asking `installedVersion` once; headings, blank lines and lines
// of any other form are passed over, and reading stops at a line of 64 KiB or
// more.
std::vector<client::UpdateReportItem> parseDnfOutput(
    std::string_view output, const InstalledVersionLookup& installedVersion = getInstalledVersion);

}  // namespace halvane::scanner
