#pragma once

// The settings the installers pass to the package tools, spelled once: the
// installers add them to their commands, and the executor's allow-list lets
// them through and no others.

#include <string_view>

namespace halvane::installer {

// apt-get's option that sets one configuration item ("-o NAME=VALUE").
inline constexpr std::string_view kAptOption = "-o";

// Makes apt-get take every name as a name, never a pattern or a regular
// expression.
inline constexpr std::string_view kAptPatternOnly = "APT::Cmd::Pattern-Only=true";

// Followed by a number of seconds: how long apt-get waits for dpkg's lock.
inline constexpr std::string_view kAptLockTimeout = "DPkg::Lock::Timeout=";

// Makes dnf end at once, instead of waiting without end, when another process
// holds its lock.
inline constexpr std::string_view kDnfExitOnLock = "--setopt=exit_on_lock=True";

}  // namespace halvane::installer
