#pragma once

// What an install really did, by the package database's view before and
// after it: apt-get and dnf end with status 0 also when they skipped a name
// (not installed, already the newest version).

#include <string>
#include <string_view>
#include <vector>

#include "installer/installer.h"
#include "packages/installed_packages.h"

namespace halvane::installer {

// Turns the successful result of installing `names` into what really
// happened, from the database's view `before` and `after` the run:
// - every name changed (or not known): the result as it is, with
//   packagesInstalled the names;
// - some changed: still a success, with packagesInstalled only those, and
//   stderrText "not installed or updated: " and the others ("bar is not
//   installed", "foo is still at 1.1 (all)", joined by "; ");
// - none changed: a failure, success false, no action or packagesInstalled, with
//   the error "nothing installed: " and the same list, as stderrText too, and
//   errorMessage "FAILURE-PREFIX: " and the error.
Outcome verifiedInstall(InstallResult result, const std::vector<std::string>& names,
                        const packages::InstalledPackages& before,
                        const packages::InstalledPackages& after, std::string_view failurePrefix);

}  // namespace halvane::installer
