#include "agent/metrics_source.h"

#include "agent/constants.h"

namespace halvane::agent {

MetricsSource hostMetrics() {
  return [] { return system::GetLightweightMetrics(); };
}

client::SystemMetrics checkInMetrics(const system::LightweightMetrics& m) {
  return client::SystemMetrics{.CPUPercent = m.CPUPercent,
                               .MemoryPercent = m.MemoryPercent,
                               .MemoryUsedGB = m.MemoryUsedGB,
                               .MemoryTotalGB = m.MemoryTotalGB,
                               .DiskUsedGB = m.DiskUsedGB,
                               .DiskTotalGB = m.DiskTotalGB,
                               .DiskPercent = m.DiskPercent,
                               .Uptime = m.Uptime,
                               .Version = kAgentVersion};
}

}  // namespace halvane::agent
