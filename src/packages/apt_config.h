#pragma once

// What apt's own configuration says, as apt-config tells it.

#include <optional>
#include <string>
#include <string_view>

namespace halvane::packages {

// The dpkg database that apt-get installs into: the folder of apt's
// Dir::State::status as "apt-config shell" resolves it (APT_CONFIG and
// apt.conf.d included), "/var/lib/dpkg" on a standard host. Runs apt-config,
// found on the search path, as the agent's own user. Nothing when apt-config
// is missing or fails, or names no absolute path.
std::optional<std::string> aptDpkgAdminDirectory();

// The value that "apt-config shell" output gives the variable `name`: the
// line "NAME='VALUE'" read as a shell reads it (a quote inside written
// '\''). Nothing when no line sets `name`, or its value is quoted otherwise.
std::optional<std::string> readAptConfigShell(std::string_view output, std::string_view name);

}  // namespace halvane::packages
