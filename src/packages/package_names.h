#pragma once

// The forms of the names the installers hand to their tools. A name from the
// server becomes one argument of a tool that runs as root, and each tool
// reads some arguments as more than a name: APT as an action suffix, a
// pattern, a version or release pin or a local file, DNF as a file, URL,
// group or glob, docker as an option. Only plain names pass.

#include <string_view>

namespace halvane::packages {

// A Debian package name: lower-case letters, digits and "+-.", at least two
// characters, starting with a letter or digit and not ending with "-" (which
// apt-get reads as "remove"), optionally ":" and an architecture
// ("libc6:amd64").
bool isAptPackageName(std::string_view name);

// An RPM package name: letters, digits and "._+-", starting with a letter,
// digit or "_", and not ending with ".rpm" (which dnf reads as a package
// file). So no "/", ":", "@", glob characters, "=", blanks or control
// characters.
bool isRpmPackageName(std::string_view name);

// A Docker image reference (the reference grammar of
// isImageReference).
bool isDockerImageName(std::string_view name);

}  // namespace halvane::packages
