#pragma once

// The package types of the server's API, as an update's "package_type" and
// an install command name them.

namespace halvane::packages {

inline constexpr const char* kApt = "apt";
inline constexpr const char* kDnf = "dnf";
inline constexpr const char* kDockerImage = "docker_image";

}  // namespace halvane::packages
