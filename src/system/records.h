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

inline constexpr double kBytesPerGB = 1073741824.0;

struct CPUInfo {
  std::string ModelName;  // empty when /proc/cpuinfo names none
  int64_t Cores = 0;      // logical processors
  int64_t Threads = 0;    // always equal to Cores

  friend bool operator==(const CPUInfo&, const CPUInfo&) = default;
};

struct MemoryInfo {
  uint64_t Total = 0;
  uint64_t Available = 0;
  uint64_t Used = 0;
  double UsedPercent = 0;

  friend bool operator==(const MemoryInfo&, const MemoryInfo&) = default;
};

// One mounted file system, as the disk-usage command lists it.
struct DiskInfo {
  std::string Mountpoint;
  uint64_t Total = 0;
  uint64_t Available = 0;
  uint64_t Used = 0;
  double UsedPercent = 0;
  std::string Filesystem;  // the mounted device or source

  friend bool operator==(const DiskInfo&, const DiskInfo&) = default;
};

struct SystemInfo {
  std::string Hostname;        // empty when it cannot be read
  std::string OSType;          // the build's operating system: "linux"
  std::string OSVersion;       // distribution text, "Linux" when unknown
  std::string OSArchitecture;  // the build's architecture: "amd64"
  std::string AgentVersion;
  std::string IPAddress;  // "127.0.0.1" when no other is found
  system::CPUInfo CPUInfo;
  system::MemoryInfo MemoryInfo;
  std::vector<system::DiskInfo> DiskInfo;  // in the order listed; may be empty
  int64_t RunningProcesses = 0;
  std::string Uptime;                           // "Unknown" when it cannot be read
  std::map<std::string, std::string> Metadata;  // always holds "collected_at"
};

// The figures sent with every check-in. CPUPercent is not measured.
struct LightweightMetrics {
  double CPUPercent = 0;
  double MemoryPercent = 0;
  double MemoryUsedGB = 0;
  double MemoryTotalGB = 0;
  double DiskUsedGB = 0;
  double DiskTotalGB = 0;
  double DiskPercent = 0;
  std::string Uptime;

  friend bool operator==(const LightweightMetrics&, const LightweightMetrics&) = default;
};

}  // namespace halvane::system
