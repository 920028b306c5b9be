#pragma once

// The inventory's readings of the host, one host command (or two, with a
// fallback) each. None fails: a command that cannot be found, cannot start
// or exits non-zero gives the stated default. Commands are looked up on PATH
// and run without a shell; only their standard output is read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/records.h"

namespace halvane::system {

// `hostname`, trimmed; empty on failure.
std::string getHostname();

// The first address of `hostname -I`, else the source address of
// `ip route get 8.8.8.8`, else "127.0.0.1".
std::string getIpAddress();

// The distribution from `cat /etc/os-release`, else `lsb_release -d -s`
// trimmed, else "Linux".
std::string getLinuxDistroInfo();

// "macOS " and `sw_vers -productVersion` trimmed, else "macOS".
std::string getMacOsInfo();

// The version text for an operating-system name: the distribution on
// "linux", "Windows" on "windows", the macOS version on "darwin", else empty.
std::string getOsVersion(std::string_view osType);

// From `cat /proc/cpuinfo`; all zero on failure.
CpuInfo getCpuInfo();

// From `cat /proc/meminfo`; all zero on failure.
MemoryInfo getMemoryInfo();

// From `df -h --output=target,size,used,avail,pcent,source`; empty when df is
// missing or fails.
std::vector<DiskInfo> getDiskInfo();

// From `ps -e`; 0 on failure.
int64_t getProcessCount();

// `uptime -p` trimmed; "Unknown" on failure.
std::string getUptime();

}  // namespace halvane::system
