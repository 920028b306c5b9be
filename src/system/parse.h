#pragma once

// Pure readers of the host commands' output: each takes the text a command
// printed and returns what the inventory keeps of it, so that every rule can
// be checked on text alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "system/records.h"

namespace halvane::system {

// The first address that `hostname -I` printed; nullopt when it printed none.
std::optional<std::string> parseHostAddresses(std::string_view output);

// The address after the first "src" word (that has a word after it) of
// `ip route get` output, lines taken in order; nullopt when there is none.
std::optional<std::string> parseRouteSource(std::string_view output);

// /proc/cpuinfo: the last "model name" and one processor per "processor" line.
CpuInfo parseCpuInfo(std::string_view cpuinfo);

// /proc/meminfo: MemTotal and MemAvailable (KiB) in bytes, and the use derived
// from them. A line whose count does not parse leaves its field at 0.
MemoryInfo parseMemInfo(std::string_view meminfo);

// A df size such as "20G", "1.5G", "512M", "4.0K" or "0" in bytes (powers of
// 1024; T, P and E are understood too). Empty text is 0. Errors: "invalid
// size ..." for text that is no such number, or a negative, non-finite or too
// large one.
Result<uint64_t> parseSize(std::string_view sizeStr);

// The output of `df -h --output=target,size,used,avail,pcent,source`: one
// entry per line after the header, in order; blank lines and lines of fewer
// than six columns are skipped, a column that does not parse reads as 0.
std::vector<DiskInfo> parseDiskUsage(std::string_view output);

// The output of `ps -e`: the number of newline-separated pieces minus one,
// which for output ending in a newline counts the lines, header included.
int64_t parseProcessCount(std::string_view output);

}  // namespace halvane::system
