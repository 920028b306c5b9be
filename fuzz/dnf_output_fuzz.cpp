// The output of "dnf check-update" as the DNF scanner reads it, with rpm
// replaced by a lookup that counts the questions.

#include "fuzz/fuzz_support.h"
#include "platform/text.h"
#include "scanner/dnf_scanner.h"
#include "scanner/tool_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  // The groups found by position are the expression's own captures, and are
  // found only where the expression matches.
  for (std::string_view rawLine : text::scanLines(text)) {
    const std::string_view line = text::trimSpace(rawLine);
    const auto captured = scanner::matchGroups<4>(scanner::updateLinePattern(), line);
    const auto positional = scanner::updateLineGroups(line);
    if (captured || positional) FUZZ_CHECK(positional == captured, std::string(line));
  }

  size_t lookups = 0;
  const auto items = scanner::parseDnfOutput(text, [&](std::string_view) {
    ++lookups;
    return std::string("1.0-1");
  });
  FUZZ_CHECK(lookups == items.size(), std::string(text));
  FUZZ_CHECK(items.size() <= text::scanLines(text).size(), std::string(text));
  for (const client::UpdateReportItem& item : items) {
    FUZZ_CHECK(item.packageType == "dnf", item.packageType);
    FUZZ_CHECK(isOneWord(item.packageName), item.packageName);
    FUZZ_CHECK(item.currentVersion == "1.0-1", item.currentVersion);
    FUZZ_CHECK(!item.availableVersion.empty() && !item.repositorySource.empty(), item.packageName);
    const std::string& s = item.severity;
    FUZZ_CHECK(s == "critical" || s == "important" || s == "moderate" || s == "low", s);
    FUZZ_CHECK(json::encode(item).has_value(), item.packageName);
  }
  return 0;
}
