#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvane::packages {

// The packages a `dnf install --assumeno --downloadonly` would add besides
// `packageName`: the names under "Installing dependencies:" (up to an empty
// line, "Transaction Summary:" or the end), then those of an
// "Install N Packages" summary list, each once, in the order first seen. A
// name that is no RPM package name (isRpmPackageName) is dropped. An empty
// list when none.
std::vector<std::string> parseDependenciesFromDnfOutput(std::string_view output,
                                                        std::string_view packageName);

// The package name on one line of dnf's output: the line without a trailing
// ".ARCH" (x86_64, noarch, i386, arm64), then its first word. A line of one
// word is cut before its first "-" (not the leading character) when a "." or
// a digit follows that "-" ("perl-5.30" gives "perl"); in a line of several
// columns the first is the whole name. Empty for a blank line.
std::string extractPackageNameFromDnfLine(std::string_view line);

}  // namespace halvane::packages
