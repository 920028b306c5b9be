// The output of "dnf check-update" as the DNF scanner reads it, with rpm
// replaced by a lookup that counts the questions.

#include "fuzz/fuzz_support.h"
#include "platform/base/text.h"
#include "scanner/dnf_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  size_t lookups = 0;
  const auto items = scanner::parseDnfOutput(text, [&](std::string_view) {
    ++lookups;
    return std::string("1.0-1");
  });
  FUZZ_CHECK(lookups == items.size(), std::string(text));
  FUZZ_CHECK(items.size() <= text::scanLines(text).size(), std::string(text));
  // Each item is read from a line of its own, after the one before.
  size_t after = 0;
  for (const model::UpdateReportItem& item : items) {
    FUZZ_CHECK(item.packageType == "dnf", item.packageType);
    FUZZ_CHECK(isOneWord(item.packageName), item.packageName);
    FUZZ_CHECK(item.currentVersion == "1.0-1", item.currentVersion);
    FUZZ_CHECK(isOneWord(item.availableVersion) && isOneWord(item.repositorySource),
               item.packageName);
    const std::string* architecture = item.metadata ? item.metadata->loneText() : nullptr;
    FUZZ_CHECK(architecture != nullptr && isOneWord(*architecture), item.packageName);
    const size_t at = text.find(item.packageName + "." + *architecture, after);
    FUZZ_CHECK(at != std::string_view::npos, item.packageName);
    after = text.find('\n', at);
    const std::string& s = item.severity;
    FUZZ_CHECK(s == "critical" || s == "important" || s == "moderate" || s == "low", s);
    FUZZ_CHECK(json::encode(item).has_value(), item.packageName);
  }
  return 0;
}
