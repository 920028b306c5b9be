#include "system/info.h"

#include "platform/build_target.h"
#include "system/probes.h"

namespace halvane::system {

Result<SystemInfo> GetSystemInfo(std::string_view agentVersion, const Clock& clock) {
  SystemInfo info;
  info.AgentVersion = std::string(agentVersion);
  info.OSType = std::string(kBuildOS);
  info.OSArchitecture = std::string(kBuildArch);
  info.Hostname = getHostname();
  info.IPAddress = getIPAddress();
  info.OSVersion = getOSVersion(info.OSType);
  info.CPUInfo = getCPUInfo();
  info.MemoryInfo = getMemoryInfo();
  info.DiskInfo = getDiskInfo();
  info.RunningProcesses = getProcessCount();
  info.Uptime = getUptime();
  info.Metadata["collected_at"] = formatRFC3339Seconds(clock.now());
  return info;
}

Result<LightweightMetrics> GetLightweightMetrics() {
  const MemoryInfo memory = getMemoryInfo();
  const std::vector<DiskInfo> disks = getDiskInfo();
  return makeLightweightMetrics(memory, disks, getUptime());
}

LightweightMetrics makeLightweightMetrics(const MemoryInfo& memory,
                                          const std::vector<DiskInfo>& disks, std::string uptime) {
  LightweightMetrics metrics;
  metrics.MemoryPercent = memory.UsedPercent;
  metrics.MemoryUsedGB = static_cast<double>(memory.Used) / kBytesPerGB;
  metrics.MemoryTotalGB = static_cast<double>(memory.Total) / kBytesPerGB;
  for (const DiskInfo& disk : disks) {
    if (disk.Mountpoint != "/" && disk.Mountpoint != "C:") continue;
    metrics.DiskUsedGB = static_cast<double>(disk.Used) / kBytesPerGB;
    metrics.DiskTotalGB = static_cast<double>(disk.Total) / kBytesPerGB;
    metrics.DiskPercent = disk.UsedPercent;
    break;
  }
  metrics.Uptime = std::move(uptime);
  return metrics;
}

}  // namespace halvane::system
