#pragma once

// What the host's package database says is installed, read before and after
// an install, so that a result names only the packages that really changed:
// apt-get and dnf end with status 0 also when they skipped a name (not
// installed, already the newest version).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installer.h"

namespace halvane::installer {

// The database's view of one requested name.
struct InstalledPackage {
  // False when the name could not be looked up (a pattern, a form the query
  // does not answer for, a query that could not run): the tool's word is
  // taken for it.
  bool known = true;
  // The installed instances as "VERSION (ARCH)", sorted; empty when the
  // package is not installed.
  std::vector<std::string> instances;

  friend bool operator==(const InstalledPackage&, const InstalledPackage&) = default;
};

// By requested name.
using InstalledPackages = std::map<std::string, InstalledPackage>;

// The dpkg database's view of the names, from one "dpkg-query -W" run as the
// agent's own user, on the database apt-get uses (aptDpkgAdminDirectory, as
// --admindir; dpkg-query's own default when apt-config cannot tell). A name
// is looked up without its "=VERSION" or "/RELEASE"; "NAME:ARCH" counts only
// that architecture's (and "all") instances. Names with "*", "?" or "[" are
// patterns and not known.
InstalledPackages dpkgInstalledPackages(const std::vector<std::string>& names);

// The installed instances of the requested `name` (read as above) in the
// output of that query, lines "PACKAGE\tARCH\tVERSION\tSTATUS", sorted.
// Lines of another form are passed over.
std::vector<std::string> dpkgInstancesIn(std::string_view output, std::string_view name);

// The rpm database's view, from one "rpm -q" run: a name counts the packages
// of that name, or of that "NAME.ARCH". One that rpm answers for under
// another form ("NAME-VERSION") is not known, nor one it could not be asked.
InstalledPackages rpmInstalledPackages(const std::vector<std::string>& names);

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
                        const InstalledPackages& before, const InstalledPackages& after,
                        const std::string& failurePrefix);

}  // namespace halvane::installer
