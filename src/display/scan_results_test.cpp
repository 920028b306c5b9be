#include "display/scan_results.h"

#include <string>

#include <gtest/gtest.h>

#include "support/ansi.h"
#include "support/fixed_clock.h"

namespace halvane::display {
namespace {

using model::UpdateReportItem;
using testing::FixedClock;

// The title must show 10:15:30, the time in the stamp's own one-hour offset, not the 09:15:30 of
// UTC.
const FixedClock kClock(Timestamp::fromCivil({2025, 3, 1, 10, 15, 30}, 3600));

// clang-format off
#define R ANSI_RESET
// Macros rather than constants, because the expected texts rely on the compiler joining
// neighbouring string literals.
#define B ANSI_BOLD
#define HEADER                                             \
  B ANSI_RED "🚩 Halvane Update Scan Results" R "\n"       \
  B ANSI_CYAN "Scan completed: 2025-03-01 10:15:30" R "\n" \
  "\n"
#define TIP \
  B ANSI_YELLOW "💡 Tip: Use --list-updates for detailed information or --export=json for automation" R "\n"
// Must hold exactly 50 glyphs, the count printGroup passes to printRule.
#define RULE50 "──────────────────────────────────────────────────\n"
// clang-format on

std::string render(const UpdateList& updates) {
  std::string out;
  // The empty format selects the view instead of an export.
  auto ok = printScanResults(out, updates, "", kClock);
  EXPECT_TRUE(ok);
  return out;
}

// The longest description that is still printed whole.
const std::string k60(60, 'd');
// One byte over the limit. The cut keeps the 57 "e" and replaces "fghi" with "...", so a cut one
// byte later would let the "f" show.
const std::string k61 = std::string(57, 'e') + "fghi";

// Only the title and the message appear: no summary, no tip.
TEST(PrintScanResults, EmptyOrAbsentListSaysUpToDate) {
  const std::string expected =
      HEADER B ANSI_GREEN "✅ No updates available - system is up to date!" R "\n";
  EXPECT_EQ(render(std::nullopt), expected);
  EXPECT_EQ(render(std::vector<UpdateReportItem>{}), expected);
}

// The dnf update sits between the two apt ones, so this shows that sections gather their members
// and keep list order. With no Docker update, both its summary line and its section are missing.
// The vim entry leaves out description, CVEs, source and size, and its "Critical" is white beside
// a red icon. The kernel's CVE-9 is not shown, as blocks of the last group have no CVE line.
TEST(PrintScanResults, AptAndOtherGroupsWithOptionalLines) {
  const std::vector<UpdateReportItem> updates{
      {.packageType = "apt",
       .packageName = "openssl",
       .packageDescription = k60,
       .currentVersion = "3.0.1",
       .availableVersion = "3.0.2",
       .severity = "critical",
       .cveList = std::vector<std::string>{"CVE-2024-1", "CVE-2024-2"},
       .repositorySource = "bookworm-security",
       .sizeBytes = 1536},
      {.packageType = "dnf",
       .packageName = "kernel",
       .packageDescription = k61,
       .currentVersion = "6.1",
       .availableVersion = "6.2",
       .severity = "important",
       .cveList = std::vector<std::string>{"CVE-9"}},
      {.packageType = "apt",
       .packageName = "vim",
       .availableVersion = "9.0",
       .severity = "Critical",
       .cveList = std::vector<std::string>{},
       .sizeBytes = 0},
  };
  // clang-format off
  EXPECT_EQ(render(updates),
            HEADER
            B ANSI_BLUE "📊 Summary:" R "\n"
            "  Total updates: " B ANSI_YELLOW "3" R "\n"
            "  APT packages: " B ANSI_CYAN "2" R "\n"
            "  Other: " B ANSI_CYAN "1" R "\n"
            "\n"
            B ANSI_BLUE "📦 APT Package Updates" R "\n"
            RULE50
            "🔴 " B "openssl" R "\n"
            "  Version: " ANSI_CYAN "3.0.1" R "→" ANSI_CYAN "3.0.2" R "\n"
            "  Severity: " ANSI_RED "critical" R "\n"
            "  Description: dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd\n"
            "  CVEs: CVE-2024-1, CVE-2024-2\n"
            "  Source: bookworm-security\n"
            "  Size: 1.5 KB\n"
            "\n"
            "🔴 " B "vim" R "\n"
            "  Version: " ANSI_RED "unknown" R "→" ANSI_CYAN "9.0" R "\n"
            "  Severity: " ANSI_WHITE "Critical" R "\n"
            "\n"
            B ANSI_BLUE "📋 Other Updates" R "\n"
            RULE50
            "📦 " B "kernel" R " (dnf)\n"
            "  Version: " ANSI_CYAN "6.1" R "→" ANSI_CYAN "6.2" R "\n"
            "  Severity: " ANSI_RED "important" R "\n"
            "  Description: eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee...\n"
            "\n"
            "\n"
            TIP);
  // clang-format on
}

// The first digest is cut to 9 bytes and "...", while "sha256:fedcb" has exactly 12 bytes and
// stays whole. The nginx source and size are set but must not appear. Without an available
// version, redis gets no digest line. "APT" in capitals is listed under Other with its type as
// written, and having no severity it gets no such line.
TEST(PrintScanResults, DockerGroupAndCapitalisedTypeAsOther) {
  const std::vector<UpdateReportItem> updates{
      {.packageType = "docker_image",
       .packageName = "nginx:latest",
       .packageDescription = "web server",
       .currentVersion = "sha256:0123456789abcdef",
       .availableVersion = "sha256:fedcb",
       .severity = "info",
       .cveList = std::vector<std::string>{"CVE-1"},
       .repositorySource = "docker.io",
       .sizeBytes = 4096},
      {.packageType = "APT", .packageName = "curl", .currentVersion = "7", .availableVersion = "8"},
      {.packageType = "docker_image",
       .packageName = "redis",
       .currentVersion = "sha256:aaaa",
       .severity = "low"},
  };
  // clang-format off
  EXPECT_EQ(render(updates),
            HEADER
            B ANSI_BLUE "📊 Summary:" R "\n"
            "  Total updates: " B ANSI_YELLOW "3" R "\n"
            "  Docker images: " B ANSI_CYAN "2" R "\n"
            "  Other: " B ANSI_CYAN "1" R "\n"
            "\n"
            B ANSI_BLUE "🐳 Docker Image Updates" R "\n"
            RULE50
            "🐳 " B "nginx:latest" R "\n"
            "  Severity: " ANSI_BLUE "info" R "\n"
            "  Digest: sha256:01...→sha256:fedcb\n"
            "  Description: web server\n"
            "  CVEs: CVE-1\n"
            "\n"
            "🐳 " B "redis" R "\n"
            "  Severity: " ANSI_GREEN "low" R "\n"
            "\n"
            B ANSI_BLUE "📋 Other Updates" R "\n"
            RULE50
            "📦 " B "curl" R " (APT)\n"
            "  Version: " ANSI_CYAN "7" R "→" ANSI_CYAN "8" R "\n"
            "\n"
            "\n"
            TIP);
  // clang-format on
}

TEST(GroupPrinters, EachPicksItsMembersFromTheWholeList) {
  const std::vector<UpdateReportItem> updates{
      {.packageType = "apt", .packageName = "a1"},
      {.packageType = "", .packageName = "untyped"},
      {.packageType = "apt", .packageName = "a2"},
  };
  std::string apt;
  printUpdateGroup(apt, UpdateGroup::apt, updates);
  std::string docker;
  printUpdateGroup(docker, UpdateGroup::docker, updates);
  std::string other;
  printUpdateGroup(other, UpdateGroup::other, updates);

  // clang-format off
  EXPECT_EQ(apt,
            B ANSI_BLUE "📦 APT Package Updates" R "\n"
            RULE50
            "🔵 " B "a1" R "\n"
            "  Version: " ANSI_RED "unknown" R "→" ANSI_RED "unknown" R "\n"
            "\n"
            "🔵 " B "a2" R "\n"
            "  Version: " ANSI_RED "unknown" R "→" ANSI_RED "unknown" R "\n"
            "\n");
  EXPECT_EQ(docker,
            B ANSI_BLUE "🐳 Docker Image Updates" R "\n"
            RULE50);
  EXPECT_EQ(other,
            B ANSI_BLUE "📋 Other Updates" R "\n"
            RULE50
            "📦 " B "untyped" R " ()\n"
            "  Version: " ANSI_RED "unknown" R "→" ANSI_RED "unknown" R "\n"
            "\n");
  // clang-format on
}

// The view's title must not precede exported data, or the result could not be read as CSV. The
// format's case is ignored here too. The six commas between "x" and 0 enclose five empty fields.
TEST(PrintScanResults, ExportFormatReplacesTheView) {
  const UpdateList updates =
      std::vector<UpdateReportItem>{{.packageType = "apt", .packageName = "x"}};
  std::string csv;
  ASSERT_TRUE(printScanResults(csv, updates, "CSV", kClock));
  EXPECT_EQ(csv,
            "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,"
            "SizeBytes\napt,x,,,,,,0\n");

  // A rejected format returns the export's own error and does not fall back to the view.
  std::string none;
  auto failed = printScanResults(none, updates, "xml", kClock);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "unsupported export format: xml (supported: json, csv)");
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace halvane::display
