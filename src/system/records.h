#pragma once

// What the agent learns about its host: the detailed inventory sent at
// registration and every hour, and the few figures of each check-in. Sizes
// are in bytes unless a name ends in GB (units of 2^30 bytes); percentages
// run from 0 to 100.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halvane::system {

inline constexpr double kBytesPerGb = 1073741824.0;

struct CpuInfo {
  std::string modelName;  // empty when /proc/cpuinfo names none
  int64_t cores = 0;      // logical processors
  int64_t threads = 0;    // always equal to cores

  friend bool operator==(const CpuInfo&, const CpuInfo&) = default;
};

struct MemoryInfo {
  uint64_t total = 0;
  uint64_t available = 0;
  uint64_t used = 0;
  double usedPercent = 0;

  friend bool operator==(const MemoryInfo&, const MemoryInfo&) = default;
};

// One mounted file system, as the disk-usage command lists it.
struct DiskInfo {
  std::string mountpoint;
  uint64_t total = 0;
  uint64_t available = 0;
  uint64_t used = 0;
  double usedPercent = 0;
  std::string filesystem;  // the mounted device or source

  friend bool operator==(const DiskInfo&, const DiskInfo&) = default;
};

struct SystemInfo {
  std::string hostname;        // empty when it cannot be read
  std::string osType;          // the build's operating system: "linux"
  std::string osVersion;       // distribution text, "Linux" when unknown
  std::string osArchitecture;  // the build's architecture: "amd64"
  std::string agentVersion;
  std::string ipAddress;  // "127.0.0.1" when no other is found
  system::CpuInfo cpuInfo;
  system::MemoryInfo memoryInfo;
  std::vector<system::DiskInfo> diskInfo;  // in the order listed; may be empty
  int64_t runningProcesses = 0;
  std::string uptime;                           // "Unknown" when it cannot be read
  std::map<std::string, std::string> metadata;  // always holds "collected_at"
};

// The figures sent with every check-in. cpuPercent is not measured.
struct LightweightMetrics {
  double cpuPercent = 0;
  double memoryPercent = 0;
  double memoryUsedGb = 0;
  double memoryTotalGb = 0;
  double diskUsedGb = 0;
  double diskTotalGb = 0;
  double diskPercent = 0;
  std::string uptime;

  friend bool operator==(const LightweightMetrics&, const LightweightMetrics&) = default;
};

}  // namespace halvane::system
