#pragma once

#include <string_view>
#include <vector>

#include "model/records.h"
#include "platform/base/error.h"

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
  Result<std::vector<model::UpdateReportItem>> scan() const;
};

// The items of the output of "apt list --upgradable", one per matching line
// in order; the heading and lines of any other form are passed over, and
// reading stops at a line of 64 KiB or more.
std::vector<model::UpdateReportItem> parseAptOutput(std::string_view output);

}  // namespace halvane::scanner
