#include <string>

#include <gtest/gtest.h>

#include "display/colors.h"
#include "display/details.h"
#include "display/export.h"
#include "display/scan_results.h"
#include "display/status.h"
#include "platform/os/terminal.h"
#include "support/fixed_clock.h"

namespace halvane::display {
namespace {

using model::UpdateReportItem;
using testing::FixedClock;

// The standard-output forms write exactly what the string forms produce.
TEST(TerminalOutput, WritesTheRenderedViewsAndNothingOnFailure) {
  const FixedClock clock(Timestamp::fromCivil({2025, 3, 1, 10, 15, 30}, 0));
  const UpdateList updates = std::vector<UpdateReportItem>{
      {.packageType = "apt", .packageName = "vim", .severity = "low", .sizeBytes = 2048}};

  std::string scan, details, status, json, csv;
  ASSERT_TRUE(printScanResults(scan, updates, "", clock));
  ASSERT_TRUE(printDetailedUpdates(details, updates, "", clock));
  printAgentStatus(status, "id", "srv", Timestamp(), clock.now(), 1, "online", clock);
  ASSERT_TRUE(exportResults(json, updates, "json"));
  exportCsv(csv, updates);

  terminal::Capture capture;
  EXPECT_TRUE(printScanResults(updates, "", clock));
  EXPECT_TRUE(printDetailedUpdates(updates, "", clock));
  printAgentStatus("id", "srv", Timestamp(), clock.now(), 1, "online", clock);
  EXPECT_TRUE(exportResults(updates, "JSON"));
  EXPECT_TRUE(exportResults(updates, "csv"));
  auto failed = printDetailedUpdates(updates, "yaml", clock);

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "unsupported export format: yaml (supported: json, csv)");
  EXPECT_EQ(capture.text(), scan + details + status + json + csv);
}

TEST(TerminalOutput, WithoutColourTheViewsKeepTheirTextAndLayout) {
  const FixedClock clock(Timestamp::fromCivil({2025, 3, 1, 10, 15, 30}, 0));
  const UpdateList updates = std::vector<UpdateReportItem>{
      {.packageType = "apt", .packageName = "vim", .availableVersion = "9.1", .severity = "low"}};
  setColorOutput(false);
  terminal::Capture capture;
  printAgentStatus("id", "srv", Timestamp(), Timestamp(), 0, "online", clock);
  const std::string status = capture.text();
  EXPECT_TRUE(printScanResults(updates, "", clock));
  EXPECT_TRUE(exportResults(updates, "csv"));
  setColorOutput(true);

  EXPECT_EQ(status,
            "🚩 Halvane Agent Status\n"
            "────────────────────────────────────────\n"
            "Agent ID: id\n"
            "Server: srv\n"
            "Status: online\n"
            "Last Check-in: Never\n"
            "Last Scan: Never\n"
            "\n");
  const std::string scan = capture.text().substr(status.size());
  EXPECT_NE(scan.find("🟢 vim\n  Version: unknown→9.1\n  Severity: low\n"), std::string::npos)
      << scan;
  EXPECT_EQ(scan.find('\x1b'), std::string::npos) << scan;
  EXPECT_TRUE(scan.ends_with("apt,vim,,9.1,low,,,0\n")) << scan;
}

TEST(WithoutColor, DropsOnlyTheViewsOwnSequences) {
  const struct {
    std::string_view coloured, plain;
  } cases[] = {
      {"\033[1m\033[31m🚩 Title\033[0m\n", "🚩 Title\n"},
      {"  Version: \033[36m1.0\033[0m→\033[31munknown\033[0m\n", "  Version: 1.0→unknown\n"},
      {"\033[37m\033[32m\033[33m\033[34m\033[35m", ""},
      // Other sequences are not the views' and stay, as does a lone escape.
      {"\033[2J\033[38;5;1mx\033", "\033[2J\033[38;5;1mx\033"},
      {"\033[3", "\033[3"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(withoutColor(c.coloured), c.plain) << c.coloured;
}

}  // namespace
}  // namespace halvane::display
