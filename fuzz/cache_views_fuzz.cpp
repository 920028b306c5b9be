// The terminal commands' views of the local scan cache, which they read from
// disk: the scan results, the detailed list, the status block and the JSON
// and CSV export.

#include "cache/local_cache.h"
#include "display/details.h"
#include "display/export.h"
#include "display/scan_results.h"
#include "display/status.h"
#include "fuzz/fuzz_support.h"

namespace halvane::fuzz {
namespace {

// A fixed "now", so that every age is computed the same way each run.
class FixedClock final : public Clock {
 public:
  Timestamp now() const override { return Timestamp::fromUnix(1740824130, 0, 3600); }
};

}  // namespace
}  // namespace halvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const auto cache = json::decodeDocument<cache::LocalCache>(asText(data, size));
  if (!cache) return 0;
  const FixedClock clock;
  std::string out;
  FUZZ_CHECK(display::printScanResults(out, cache->updates, "", clock).has_value(), out);
  FUZZ_CHECK(display::printDetailedUpdates(out, cache->updates, "", clock).has_value(), out);
  display::printAgentStatus(out, cache->agentId.toString(), cache->serverUrl, cache->lastCheckIn,
                            cache->lastScanTime, cache->updateCount, cache->agentStatus, clock);
  display::exportCsv(out, cache->updates);

  // The JSON export reads back as the list it was made from.
  std::string exported;
  const auto status = display::exportResults(exported, cache->updates, "JSON");
  if (!status) {
    FUZZ_CHECK(isUnwritableNumber(status.error()), status.error().message);
    return 0;
  }
  const auto reread = json::decodeDocument<display::UpdateList>(exported);
  FUZZ_CHECK(reread.has_value(), exported);
  checkRoundTrip(*reread, json::Style::indented);
  return 0;
}
