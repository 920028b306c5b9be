#include "commands/metrics_source.h"

#include "model/agent_version.h"

namespace halvane::commands {

MetricsSource hostMetrics() {
  return [] { return system::getLightweightMetrics(); };
}

model::SystemMetrics checkInMetrics(const system::LightweightMetrics& m) {
  return model::SystemMetrics{.cpuPercent = m.cpuPercent,
                              .memoryPercent = m.memoryPercent,
                              .memoryUsedGb = m.memoryUsedGb,
                              .memoryTotalGb = m.memoryTotalGb,
                              .diskUsedGb = m.diskUsedGb,
                              .diskTotalGb = m.diskTotalGb,
                              .diskPercent = m.diskPercent,
                              .uptime = m.uptime,
                              .version = model::kAgentVersion};
}

void addRebootState(const system::RebootState& state, json::Object& metadata) {
  if (!state.required) return;
  metadata["reboot_required"] = true;
  if (!state.packages.empty()) metadata["reboot_required_packages"] = state.packages;
}

void addRebootState(const system::RebootState& state, model::SystemMetrics& metrics) {
  if (!state.required) return;
  if (!metrics.metadata) metrics.metadata.emplace();
  addRebootState(state, *metrics.metadata);
}

}  // namespace halvane::commands
