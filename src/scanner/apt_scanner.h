#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "client/records.h"
#include "platform/error.h"

namespace halvane::scanner {

// Finds the Debian packages for which the configured APT repositories offer
// a newer version. Runs apt-get and apt as the agent's own user; keeps no
// state.
class AptScanner {
 public:
  // True when "apt" is found on the search path.
  bool isAvailable() const;

  // Refreshes the package index ("apt-get update", whose outcome is ignored)
  // and returns the upgradable packages in apt's order; none, without error,
  // when nothing is upgradable. Fails with "failed to run apt list: " and the
  // run error when "apt list --upgradable" cannot run or exits non-zero.
  Result<std::vector<client::UpdateReportItem>> scan() const;
};

// What a line of "apt list --upgradable" must match to be an update, its
// groups: name, archives, version on offer, architecture, installed version:
// name/archives version architecture [upgradable from: installed]
const RE2& upgradableLinePattern();

// The five groups of a line that upgradableLinePattern() matched, found by
// position, the same that the expression's captures give (nothing for a line
// it did not match).
std::optional<std::array<std::string_view, 5>> upgradableLineGroups(std::string_view line);

// Appends the item of one upgradable line, from its five groups.
void appendAptItem(std::vector<client::UpdateReportItem>& items,
                   const std::array<std::string_view, 5>& groups);

// The items of the output of "apt list --upgradable", one per matching line
// in order; the heading and lines of any other form are passed over, and
// reading stops at a line of 64 KiB or more.
std::vector<client::UpdateReportItem> parseAptOutput(std::string_view output);

}  // namespace halvane::scanner
