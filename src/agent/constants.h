#pragma once

#include <chrono>

namespace halvane::agent {

// The agent's version, sent at registration, with every check-in and in the
// host inventory.
inline constexpr const char* kAgentVersion = "0.1.14";

// The agent's own files; fixed, with no option to move them.
inline constexpr const char* kConfigPath = "/etc/ostrelle/config.json";
inline constexpr const char* kCacheDirectory = "/var/lib/ostrelle";

// Used when registration's answer names no interval.
inline constexpr int64_t kDefaultCheckInInterval = 300;

}  // namespace halvane::agent
