#include "system/parse.h"

#include <charconv>
#include <cmath>

#include "platform/base/text.h"

namespace halvane::system {
namespace {

// A decimal number the way the tools print one; NaN, infinities and numbers
// beyond double range are refused, as they could not be sent as JSON.
std::optional<double> parseDecimal(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> parseUnsigned(std::string_view s) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A KiB count in bytes; nullopt when it does not parse or would not fit.
std::optional<uint64_t> kibToBytes(std::string_view s) {
  const auto kib = parseUnsigned(s);
  if (!kib || *kib > UINT64_MAX / 1024) return std::nullopt;
  return *kib * 1024;
}

uint64_t sizeMultiplier(char suffix) {
  switch (suffix) {
    case 'K':
    case 'k':
      return uint64_t{1} << 10;
    case 'M':
    case 'm':
      return uint64_t{1} << 20;
    case 'G':
    case 'g':
      return uint64_t{1} << 30;
    // df -h uses these for file systems of a tebibyte and more; without
    // them a large disk would be reported as empty.
    case 'T':
    case 't':
      return uint64_t{1} << 40;
    case 'P':
    case 'p':
      return uint64_t{1} << 50;
    case 'E':
    case 'e':
      return uint64_t{1} << 60;
    default:
      return 1;
  }
}

}  // namespace

std::optional<std::string> parseHostAddresses(std::string_view output) {
  const auto pieces = text::fields(output);
  if (pieces.empty()) return std::nullopt;
  return std::string(pieces.front());
}

std::optional<std::string> parseRouteSource(std::string_view output) {
  for (std::string_view line : text::split(output, "\n")) {
    if (!text::contains(line, "src")) continue;
    const auto pieces = text::fields(line);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      if (pieces[i] == "src") return std::string(pieces[i + 1]);
    }
  }
  return std::nullopt;
}

CpuInfo parseCpuInfo(std::string_view cpuinfo) {
  constexpr std::string_view kModelPrefix = "model name\t: ";
  CpuInfo info;
  int64_t processors = 0;
  for (std::string_view line : text::split(cpuinfo, "\n")) {
    if (line.starts_with("model name")) {
      info.modelName =
          std::string(line.starts_with(kModelPrefix) ? line.substr(kModelPrefix.size()) : line);
    }
    if (line.starts_with("processor")) ++processors;
  }
  info.cores = processors;
  info.threads = processors;
  return info;
}

MemoryInfo parseMemInfo(std::string_view meminfo) {
  MemoryInfo info;
  for (std::string_view line : text::split(meminfo, "\n")) {
    const auto pieces = text::fields(line);
    if (pieces.size() < 2) continue;
    uint64_t* target = nullptr;
    if (pieces[0] == "MemTotal:") target = &info.total;
    if (pieces[0] == "MemAvailable:") target = &info.available;
    if (target == nullptr) continue;
    if (const auto bytes = kibToBytes(pieces[1])) *target = *bytes;
  }
  // More available than total only comes from a damaged file; no use then,
  // rather than a wrapped-around figure.
  info.used = info.available < info.total ? info.total - info.available : 0;
  if (info.total != 0) {
    info.usedPercent = static_cast<double>(info.used) / static_cast<double>(info.total) * 100;
  }
  return info;
}

Result<uint64_t> parseSize(std::string_view sizeStr) {
  std::string_view number = text::trimSpace(sizeStr);
  if (number.empty()) return 0;
  const uint64_t multiplier = sizeMultiplier(number.back());
  if (multiplier != 1) number.remove_suffix(1);
  const auto value = parseDecimal(number);
  if (!value) return fail("invalid size \"{}\"", sizeStr);
  const double bytes = *value * static_cast<double>(multiplier);
  // 2^64 is exact in a double; anything from there on does not fit.
  if (bytes < 0 || bytes >= 18446744073709551616.0) {
    return fail("invalid size \"{}\": out of range", sizeStr);
  }
  return static_cast<uint64_t>(bytes);
}

std::vector<DiskInfo> parseDiskUsage(std::string_view output) {
  std::vector<DiskInfo> disks;
  const auto lines = text::split(output, "\n");
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto pieces = text::fields(lines[i]);
    if (pieces.size() < 6) continue;  // blank lines too
    std::string_view percent = pieces[4];
    if (percent.ends_with('%')) percent.remove_suffix(1);
    disks.push_back({.mountpoint = std::string(pieces[0]),
                     .total = parseSize(pieces[1]).value_or(0),
                     .available = parseSize(pieces[3]).value_or(0),
                     .used = parseSize(pieces[2]).value_or(0),
                     .usedPercent = parseDecimal(percent).value_or(0),
                     .filesystem = std::string(pieces[5])});
  }
  return disks;
}

int64_t parseProcessCount(std::string_view output) {
  return static_cast<int64_t>(text::split(output, "\n").size()) - 1;
}

}  // namespace halvane::system
