#include "agent/system_report.h"

#include "agent/constants.h"

namespace halvane::agent {

client::SystemInfoReport makeSystemInfoReport(const system::SystemInfo& info,
                                              const Timestamp& now) {
  client::SystemInfoReport report{.Timestamp = now,
                                  .CPUModel = info.CPUInfo.ModelName,
                                  .CPUCores = info.CPUInfo.Cores,
                                  .CPUThreads = info.CPUInfo.Threads,
                                  .MemoryTotal = info.MemoryInfo.Total,
                                  .IPAddress = info.IPAddress,
                                  .Processes = info.RunningProcesses,
                                  .Uptime = info.Uptime};
  json::Object metadata;
  // Only the first listed file system is reported, whatever its mount point.
  if (!info.DiskInfo.empty()) {
    const system::DiskInfo& first = info.DiskInfo.front();
    report.DiskTotal = first.Total;
    report.DiskUsed = first.Used;
    metadata["disk_mount"] = first.Mountpoint;
    metadata["disk_filesystem"] = first.Filesystem;
  }
  metadata["collected_at"] = formatRFC3339Seconds(now);
  metadata["hostname"] = info.Hostname;
  metadata["os_type"] = info.OSType;
  metadata["os_version"] = info.OSVersion;
  metadata["os_architecture"] = info.OSArchitecture;
  for (const auto& [key, value] : info.Metadata)
    metadata[key] = value;
  report.Metadata = std::move(metadata);
  return report;
}

Status reportSystemInfo(client::Client& apiClient, const config::Config& cfg, const Clock& clock,
                        const InventorySource& inventory) {
  const auto info = inventory(kAgentVersion, clock);
  if (!info) return failWrapped("failed to get system info", info.error());
  // Taken after the collection, which may last seconds.
  const Timestamp now = clock.now();
  auto sent = apiClient.ReportSystemInfo(cfg.AgentID, makeSystemInfoReport(*info, now));
  if (!sent) return failWrapped("failed to report system info", sent.error());
  return {};
}

}  // namespace halvane::agent
