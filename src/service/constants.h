#pragma once

#include <chrono>

namespace halvane::service {

// The agent's own files; fixed, with no option to move them.
inline constexpr const char* kConfigPath = "/etc/ostrelle/config.json";
inline constexpr const char* kCacheDirectory = "/var/lib/ostrelle";
// The reports kept until the server has taken them (reports/outbox.h).
inline constexpr const char* kOutboxDirectory = "/var/lib/ostrelle/outbox";
// Held by the running service loop, so that a host runs one at a time.
inline constexpr const char* kLoopLockPath = "/var/lib/ostrelle/agent.lock";

// Used when registration's answer names no interval.
inline constexpr int64_t kDefaultCheckInInterval = 300;

}  // namespace halvane::service
