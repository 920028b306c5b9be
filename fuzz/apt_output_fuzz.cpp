// The output of "apt list --upgradable" as the APT scanner reads it.

#include <set>

#include "fuzz/fuzz_support.h"
#include "platform/text.h"
#include "scanner/apt_scanner.h"
#include "scanner/tool_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  // The groups found by position are the expression's own captures, and are
  // found only where the expression matches.
  for (std::string_view line : text::scanLines(text)) {
    const auto captured = scanner::matchGroups<5>(scanner::upgradableLinePattern(), line);
    const auto positional = scanner::upgradableLineGroups(line);
    if (captured || positional) FUZZ_CHECK(positional == captured, std::string(line));
  }

  const auto items = scanner::parseAptOutput(text);
  FUZZ_CHECK(items.size() <= text::scanLines(text).size(), std::string(text));
  for (const client::UpdateReportItem& item : items) {
    FUZZ_CHECK(item.packageType == "apt", item.packageType);
    FUZZ_CHECK(isOneWord(item.packageName), item.packageName);
    FUZZ_CHECK(item.packageName.find('/') == std::string::npos, item.packageName);
    FUZZ_CHECK(!item.availableVersion.empty() && !item.currentVersion.empty(), item.packageName);
    FUZZ_CHECK(item.severity == "important" || item.severity == "moderate", item.severity);
    // Every item can be sent: a stray byte is no reason for a report to fail.
    FUZZ_CHECK(json::encode(item).has_value(), item.packageName);
  }
  return 0;
}
