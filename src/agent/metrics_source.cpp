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

void addRebootState(const system::RebootState& state, json::Object& metadata) {
  if (!state.required) return;
  metadata["reboot_required"] = true;
  if (!state.packages.empty()) metadata["reboot_required_packages"] = state.packages;
}

void addRebootState(const system::RebootState& state, client::SystemMetrics& metrics) {
  if (!state.required) return;
  if (!metrics.Metadata) metrics.Metadata.emplace();
  addRebootState(state, *metrics.Metadata);
}

}  // namespace halvane::agent
