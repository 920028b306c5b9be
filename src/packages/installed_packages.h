#pragma once

// What the host's package database says is installed: the installers read
// it before and after an install, so that a result names only the packages
// that really changed.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::packages {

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

}  // namespace halvane::packages
