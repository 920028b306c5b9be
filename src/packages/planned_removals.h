#pragma once

// The installed packages that a package tool's plan would remove, read from
// the plan it prints (a dry run, or a run that refused to remove them).

#include <string>
#include <string_view>
#include <vector>

namespace halvane::packages {

// The names under apt-get's "The following packages will be REMOVED:" (its
// heading and the indented lines after it; a trailing "*", which marks a
// purge, dropped), each once, in the order given. Words that are no Debian
// package name are dropped. Empty when the plan removes nothing.
std::vector<std::string> parseRemovalsFromAptOutput(std::string_view output);

// The packages of dnf's transaction table that would go: the entries of its
// "Removing" sections ("Removing:", "Removing dependent packages:", ...) and
// those an installed package would replace ("     replacing  NAME.ARCH VERSION",
// an obsoleted package), each once, in the order first seen. An entry of a
// name that the same transaction also installs or upgrades is one version
// taking another's place (an install-only package such as the kernel keeps
// a few), not a removal. Names that are no RPM package name are dropped.
std::vector<std::string> parseRemovalsFromDnfOutput(std::string_view output);

// "would remove: foo, qux": the dry run's note of the removals.
std::string wouldRemoveNote(const std::vector<std::string>& removals);

// "the install would remove foo, qux": why an install that would remove
// packages is refused.
std::string installWouldRemove(const std::vector<std::string>& removals);

}  // namespace halvane::packages
