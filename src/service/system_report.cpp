#include "service/system_report.h"

#include "model/agent_version.h"

namespace halvane::service {

model::SystemInfoReport makeSystemInfoReport(const system::SystemInfo& info, const Timestamp& now) {
  model::SystemInfoReport report{.timestamp = now,
                                 .cpuModel = info.cpuInfo.modelName,
                                 .cpuCores = info.cpuInfo.cores,
                                 .cpuThreads = info.cpuInfo.threads,
                                 .memoryTotal = info.memoryInfo.total,
                                 .ipAddress = info.ipAddress,
                                 .processes = info.runningProcesses,
                                 .uptime = info.uptime};
  json::Object metadata;
  // Only the first listed file system is reported, whatever its mount point.
  if (!info.diskInfo.empty()) {
    const system::DiskInfo& first = info.diskInfo.front();
    report.diskTotal = first.total;
    report.diskUsed = first.used;
    metadata["disk_mount"] = first.mountpoint;
    metadata["disk_filesystem"] = first.filesystem;
  }
  metadata["collected_at"] = formatRfc3339Seconds(now);
  metadata["hostname"] = info.hostname;
  metadata["os_type"] = info.osType;
  metadata["os_version"] = info.osVersion;
  metadata["os_architecture"] = info.osArchitecture;
  for (const auto& [key, value] : info.metadata)
    metadata[key] = value;
  report.metadata = std::move(metadata);
  return report;
}

Status reportSystemInfo(client::Client& apiClient, const config::Config& cfg, const Clock& clock,
                        const InventorySource& inventory) {
  const auto info = inventory(model::kAgentVersion, clock);
  if (!info) return failWrapped("failed to get system info", info.error());
  // Taken after the collection, which may last seconds.
  const Timestamp now = clock.now();
  auto sent = apiClient.reportSystemInfo(cfg.agentId, makeSystemInfoReport(*info, now));
  if (!sent) return failWrapped("failed to report system info", sent.error());
  return {};
}

}  // namespace halvane::service
