// The terminal commands' views of the local scan cache, which they read from
// disk: the scan results, the detailed list, the status block and the JSON
// and CSV export.

#include <string_view>
#include <vector>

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

// The number of fields of each record of a CSV text as RFC 4180 reads it;
// empty when a quoted field is left open or a record lacks its line feed.
std::vector<size_t> csvFieldCounts(std::string_view csv) {
  std::vector<size_t> counts;
  size_t fields = 1;
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      ++fields;
    } else if (c == '\n') {
      counts.push_back(fields);
      fields = 1;
    }
  }
  if (quoted || (!csv.empty() && csv.back() != '\n')) return {};
  return counts;
}

// Whether the text holds a control character (C0, DEL, or C1 in UTF-8)
// other than the line feeds that end the records.
bool hasControls(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return true;
    }
  }
  return false;
}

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

  // Eight fields a record, whatever the texts hold, and nothing for the terminal.
  std::string csv;
  display::exportCsv(csv, cache->updates);
  const std::vector<size_t> counts = csvFieldCounts(csv);
  FUZZ_CHECK(counts.size() == 1 + (cache->updates ? cache->updates->size() : 0), csv);
  for (const size_t fields : counts)
    FUZZ_CHECK(fields == 8, csv);
  FUZZ_CHECK(!hasControls(csv), csv);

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
