// What the host inventory and the check-in metrics read from the host:
// /proc/meminfo, /proc/cpuinfo, df, ps, hostname and ip. Each reader is given
// the whole input and takes the lines it knows.

#include <cmath>

#include "commands/metrics_source.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/text.h"
#include "system/info.h"
#include "system/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  const system::MemoryInfo memory = system::parseMemInfo(text);
  FUZZ_CHECK(memory.used <= memory.total, std::string(text));
  FUZZ_CHECK(memory.usedPercent >= 0 && memory.usedPercent <= 100, std::string(text));

  const std::vector<system::DiskInfo> disks = system::parseDiskUsage(text);
  for (const system::DiskInfo& disk : disks) {
    FUZZ_CHECK(std::isfinite(disk.usedPercent), disk.mountpoint);
    FUZZ_CHECK(!disk.mountpoint.empty() && !disk.filesystem.empty(), disk.mountpoint);
  }
  for (std::string_view word : text::fields(text)) {
    (void)system::parseSize(word);
  }

  // Whatever the host prints, the check-in can still be sent.
  const auto metrics = system::makeLightweightMetrics(memory, disks, std::string(text));
  const auto body = json::encode(commands::checkInMetrics(metrics));
  FUZZ_CHECK(body.has_value(), body.error().message);

  const system::CpuInfo cpu = system::parseCpuInfo(text);
  FUZZ_CHECK(cpu.cores >= 0 && cpu.cores == cpu.threads, std::string(text));
  FUZZ_CHECK(system::parseProcessCount(text) >= 0, std::string(text));
  if (const auto address = system::parseHostAddresses(text)) {
    FUZZ_CHECK(!address->empty() && text::fields(*address).size() == 1, *address);
  }
  if (const auto source = system::parseRouteSource(text)) {
    FUZZ_CHECK(!source->empty() && text::fields(*source).size() == 1, *source);
  }
  return 0;
}
