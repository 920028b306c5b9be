#include "system/info.h"

#include "platform/base/build_target.h"
#include "system/probes.h"

namespace halvane::system {

Result<SystemInfo> getSystemInfo(std::string_view agentVersion, const Clock& clock) {
  SystemInfo info;
  info.agentVersion = std::string(agentVersion);
  info.osType = std::string(kBuildOs);
  info.osArchitecture = std::string(kBuildArch);
  info.hostname = getHostname();
  info.ipAddress = getIpAddress();
  // Needs osType, so that field must be filled in first.
  info.osVersion = getOsVersion(info.osType);
  info.cpuInfo = getCpuInfo();
  info.memoryInfo = getMemoryInfo();
  info.diskInfo = getDiskInfo();
  info.runningProcesses = getProcessCount();
  info.uptime = getUptime();
  info.metadata["collected_at"] = formatRfc3339Seconds(clock.now());
  return info;
}

Result<LightweightMetrics> getLightweightMetrics() {
  const MemoryInfo memory = getMemoryInfo();
  const std::vector<DiskInfo> disks = getDiskInfo();
  return makeLightweightMetrics(memory, disks, getUptime());
}

LightweightMetrics makeLightweightMetrics(const MemoryInfo& memory,
                                          const std::vector<DiskInfo>& disks, std::string uptime) {
  LightweightMetrics metrics;
  metrics.memoryPercent = memory.usedPercent;
  metrics.memoryUsedGb = static_cast<double>(memory.used) / kBytesPerGb;
  metrics.memoryTotalGb = static_cast<double>(memory.total) / kBytesPerGb;
  for (const DiskInfo& disk : disks) {
    // The whole mount point is compared, so "/dev" listed ahead of "/" is passed over.
    if (disk.mountpoint != "/" && disk.mountpoint != "C:") continue;
    metrics.diskUsedGb = static_cast<double>(disk.used) / kBytesPerGb;
    metrics.diskTotalGb = static_cast<double>(disk.total) / kBytesPerGb;
    metrics.diskPercent = disk.usedPercent;
    // The first match wins; a later one would overwrite its figures.
    break;
  }
  metrics.uptime = std::move(uptime);
  return metrics;
}

}  // namespace halvane::system
