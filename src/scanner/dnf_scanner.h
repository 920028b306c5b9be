#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "platform/base/error.h"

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
  Result<std::vector<model::UpdateReportItem>> scan() const;
};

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

// The items of the output of "dnf check-update", one per matching line in
// order, each asking `installedVersion` once; headings, blank lines and lines
// of any other form are passed over, and reading stops at a line of 64 KiB or
// more.
std::vector<model::UpdateReportItem> parseDnfOutput(
    std::string_view output, const InstalledVersionLookup& installedVersion = getInstalledVersion);

}  // namespace halvane::scanner
