/*
 * Compares whole rendered texts with literal expectations, colour sequences included, so a changed
 * blank, colour or line order fails. The render helper passes an empty export format and a fixed
 * clock and expects success; the export test calls the function itself because one of its calls
 * must fail.
 */
#include "display/details.h"

#include <string>

#include <gtest/gtest.h>

#include "support/ansi.h"
#include "support/fixed_clock.h"

namespace halvane::display {
namespace {

using model::UpdateReportItem;
using testing::FixedClock;

// The offset is -7200 seconds, two hours behind UTC. The heading must show 10:15:30 as given here,
// whatever the zone of the machine running the test.
const FixedClock kClock(Timestamp::fromCivil({2025, 3, 1, 10, 15, 30}, -7200));

// clang-format off
#define R ANSI_RESET
#define B ANSI_BOLD
// These stay macros because the expected texts rely on the compiler joining adjacent string
// literals, which it cannot do with variables.
#define HEADER                                           \
  B ANSI_MAGENTA "🔍 Detailed Update Information" R "\n" \
  ANSI_CYAN "Generated: 2025-03-01 10:15:30" R "\n\n"
// Counted in glyphs, not bytes: each "═" takes three bytes in UTF-8, and printUpdate asks
// printRule for 60 of them.
#define RULE60 "════════════════════════════════════════════════════════════\n"
// clang-format on

std::string render(const UpdateList& updates) {
  std::string out;
  auto ok = printDetailedUpdates(out, updates, "", kClock);
  EXPECT_TRUE(ok);
  return out;
}

TEST(PrintDetailedUpdates, EmptyOrAbsentList) {
  const std::string expected = HEADER B ANSI_GREEN "✅ No updates available" R "\n";
  EXPECT_EQ(render(std::nullopt), expected);
  EXPECT_EQ(render(std::vector<UpdateReportItem>{}), expected);
}

// The first update fills every field. Its 75-byte description must come out whole, unlike in the
// scan view, and its metadata keys are given unsorted: "Upper" comes first because capitals sort
// before small letters. In the second, the empty CVE list, the size of -5 and the empty metadata
// must leave no line, while the blank versions keep their labels and the blank after them.
TEST(PrintDetailedUpdates, EveryFieldThenOnlyTheFourAlwaysShown) {
  const std::vector<UpdateReportItem> updates{
      {.packageType = "dnf",
       .packageName = "kernel",
       .packageDescription = std::string(75, 'x'),
       .currentVersion = "6.1",
       .availableVersion = "6.2",
       .severity = "moderate",
       .cveList = std::vector<std::string>{"CVE-1", "CVE-2"},
       .kbid = "KB123",
       .repositorySource = "updates",
       .sizeBytes = 1280,
       .metadata = json::Object{{"zone", "eu"},
                                {"container_names", json::Value::array({"web", "db"})},
                                {"count", 3.0},
                                {"ratio", 2.5},
                                {"reboot", true},
                                {"Upper", nullptr}}},
      {.packageType = "apt",
       .packageName = "bare",
       .cveList = std::vector<std::string>{},
       .sizeBytes = -5,
       .metadata = json::Object{}},
  };
  // clang-format off
  EXPECT_EQ(render(updates),
            HEADER
            B ANSI_YELLOW "Update #1" R "\n"
            RULE60
            B "Package:" R " kernel\n"
            B "Type:" R " dnf\n"
            B "Current Version:" R " 6.1\n"
            B "Available Version:" R " 6.2\n"
            B "Severity:" R " " ANSI_YELLOW "moderate" R "\n"
            B "Description:" R " xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
            B "CVE List:" R " CVE-1, CVE-2\n"
            B "KB Article:" R " KB123\n"
            B "Repository:" R " updates\n"
            B "Size:" R " 1.2 KB\n"
            B "Metadata:" R "\n"
            "  Upper: null\n"
            "  container_names: [web db]\n"
            "  count: 3\n"
            "  ratio: 2.5\n"
            "  reboot: true\n"
            "  zone: eu\n"
            "\n"
            B ANSI_YELLOW "Update #2" R "\n"
            RULE60
            B "Package:" R " bare\n"
            B "Type:" R " apt\n"
            B "Current Version:" R " \n"
            B "Available Version:" R " \n"
            "\n");
  // clang-format on
}

TEST(PrintDetailedUpdates, ExportFormatReplacesTheView) {
  std::string out;
  ASSERT_TRUE(printDetailedUpdates(out, std::vector<UpdateReportItem>{}, "Json", kClock));
  EXPECT_EQ(out, "[]\n");

  // A fresh string, so that the last check proves the failed call appended nothing, not even the
  // view's heading.
  std::string none;
  auto failed = printDetailedUpdates(none, std::nullopt, "XML", kClock);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "unsupported export format: XML (supported: json, csv)");
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace halvane::display
