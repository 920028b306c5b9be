#pragma once

// Whether the names given to dnf are packages' own names. dnf reads a name
// as a spec: "foo-0.9-1" is foo at version 0.9-1 (a downgrade, or a pinned
// version), "webserver" whatever provides it. Only a package's own name, or
// NAME.ARCH, selects the package and lets dnf pick its newest version.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace halvane::packages {

// One available package a spec resolved to.
struct ResolvedPackage {
  std::string name;
  std::string arch;

  friend bool operator==(const ResolvedPackage&, const ResolvedPackage&) = default;
};

// The available packages the specs resolve to, from one "dnf repoquery
// --quiet --queryformat '%{name} %{arch}\n' -- SPECS..." run as the agent's own
// user: a query of the repositories' metadata needs no root, and it reads
// the same metadata as the scan whose updates the server asks for. Lines of
// another form are skipped. Error: "dnf repoquery failed: CAUSE".
Result<std::vector<ResolvedPackage>> resolveDnfSpecs(const std::vector<std::string>& specs);

// Why `spec` is not the own name (or NAME.ARCH) of one of `packages`, or
// nothing when it is: "a version, not a package name" when it begins with
// such a name and "-", else "not the name of an available package".
std::optional<std::string> whyNotAPackageName(std::string_view spec,
                                              const std::vector<ResolvedPackage>& packages);

}  // namespace halvane::packages
