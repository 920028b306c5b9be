#pragma once

// The agent's status view: identity, status and the age of its last
// check-in and last scan.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/time.h"

namespace halvane::display {

// Appends the status block to `out`. A zero time stamp shows as "Never"; the
// update count is shown only together with a scan time. The texts (which may
// come from the cache file) are shown with their control characters escaped.
void printAgentStatus(std::string& out, std::string_view agentId, std::string_view serverUrl,
                      const Timestamp& lastCheckIn, const Timestamp& lastScan, int64_t updateCount,
                      std::string_view agentStatus, const Clock& clock = systemClock());

// The same on standard output.
void printAgentStatus(std::string_view agentId, std::string_view serverUrl,
                      const Timestamp& lastCheckIn, const Timestamp& lastScan, int64_t updateCount,
                      std::string_view agentStatus, const Clock& clock = systemClock());

}  // namespace halvane::display
