#include <string>

#include <gtest/gtest.h>

#include "display/details.h"
#include "display/export.h"
#include "display/scan_results.h"
#include "display/status.h"
#include "platform/terminal.h"
#include "support/fixed_clock.h"

namespace halvane::display {
namespace {

using client::UpdateReportItem;
using testing::FixedClock;

// The standard-output forms write exactly what the string forms produce.
TEST(TerminalOutput, WritesTheRenderedViewsAndNothingOnFailure) {
  const FixedClock clock(Timestamp::fromCivil({2025, 3, 1, 10, 15, 30}, 0));
  const UpdateList updates = std::vector<UpdateReportItem>{
      {.PackageType = "apt", .PackageName = "vim", .Severity = "low", .SizeBytes = 2048}};

  std::string scan, details, status, json, csv;
  ASSERT_TRUE(PrintScanResults(scan, updates, "", clock));
  ASSERT_TRUE(PrintDetailedUpdates(details, updates, "", clock));
  PrintAgentStatus(status, "id", "srv", Timestamp(), clock.now(), 1, "online", clock);
  ASSERT_TRUE(exportResults(json, updates, "json"));
  exportCSV(csv, updates);

  terminal::Capture capture;
  EXPECT_TRUE(PrintScanResults(updates, "", clock));
  EXPECT_TRUE(PrintDetailedUpdates(updates, "", clock));
  PrintAgentStatus("id", "srv", Timestamp(), clock.now(), 1, "online", clock);
  EXPECT_TRUE(exportResults(updates, "JSON"));
  exportCSV(updates);
  auto failed = PrintDetailedUpdates(updates, "yaml", clock);

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "unsupported export format: yaml (supported: json, csv)");
  EXPECT_EQ(capture.text(), scan + details + status + json + csv);
}

}  // namespace
}  // namespace halvane::display
