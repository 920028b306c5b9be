// The output of "apt list --upgradable" as the APT scanner reads it.

#include "fuzz/fuzz_support.h"
#include "platform/base/text.h"
#include "scanner/apt_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  const auto items = scanner::parseAptOutput(text);
  FUZZ_CHECK(items.size() <= text::scanLines(text).size(), std::string(text));
  // Each item is read from a line of its own, after the one before.
  size_t after = 0;
  for (const model::UpdateReportItem& item : items) {
    FUZZ_CHECK(item.packageType == "apt", item.packageType);
    FUZZ_CHECK(isOneWord(item.packageName), item.packageName);
    FUZZ_CHECK(item.packageName.find('/') == std::string::npos, item.packageName);
    FUZZ_CHECK(isOneWord(item.repositorySource) && isOneWord(item.availableVersion),
               item.packageName);
    const std::string* architecture = item.metadata ? item.metadata->loneText() : nullptr;
    FUZZ_CHECK(architecture != nullptr && isOneWord(*architecture), item.packageName);
    FUZZ_CHECK(!item.currentVersion.empty() && item.currentVersion.find(']') == std::string::npos,
               item.currentVersion);
    const bool security = item.repositorySource.find("security") != std::string::npos;
    FUZZ_CHECK(item.severity == (security ? "important" : "moderate"), item.severity);
    const size_t at = text.find(item.packageName + "/" + item.repositorySource, after);
    FUZZ_CHECK(at != std::string_view::npos, item.packageName);
    after = text.find('\n', at);
    // Every item can be sent: a stray byte is no reason for a report to fail.
    FUZZ_CHECK(json::encode(item).has_value(), item.packageName);
  }
  return 0;
}
