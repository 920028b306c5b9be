#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvane::packages {

// The packages an `apt-get install --dry-run` would add besides
// `packageName`: the names listed under "The following additional packages
// will be installed:" and then under "The following NEW packages will be
// installed:", each once, in the order first seen. A section is its heading
// and the indented lines after it; it ends at the first line that does not
// begin with white space, so later headings ("Suggested packages:"), the
// summary and the "Inst"/"Conf" lines are not read. A word that is no Debian
// package name (isAptPackageName) is dropped. An empty list when none.
std::vector<std::string> parseDependenciesFromAptOutput(std::string_view output,
                                                        std::string_view packageName);

}  // namespace halvane::packages
