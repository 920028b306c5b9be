#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/time.h"
#include "system/records.h"

namespace halvane::system {

// The detailed inventory of this host, from eight to ten host commands run
// one after another; `clock` gives the "collected_at" metadata (local time,
// whole seconds). Never fails: each unreadable source leaves its default.
Result<SystemInfo> getSystemInfo(std::string_view agentVersion, const Clock& clock = systemClock());

// The check-in figures, from three host commands: `cat /proc/meminfo`, the
// disk-usage command and `uptime -p`. Never fails.
Result<LightweightMetrics> getLightweightMetrics();

// The check-in figures from the memory reading, the file-system list and the
// uptime text: the disk figures come from the first entry mounted at "/" or
// "C:", and are 0 when there is none.
LightweightMetrics makeLightweightMetrics(const MemoryInfo& memory,
                                          const std::vector<DiskInfo>& disks, std::string uptime);

}  // namespace halvane::system
