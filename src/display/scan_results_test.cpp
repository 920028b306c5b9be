#include "display/scan_results.h"

#include <string>

#include <gtest/gtest.h>

#include "support/ansi.h"
#include "support/fixed_clock.h"

namespace halvane::display {
namespace {

using client::UpdateReportItem;
using testing::FixedClock;

const FixedClock kClock(Timestamp::fromCivil({2025, 3, 1, 10, 15, 30}, 3600));

// clang-format off
#define R ANSI_RESET
#define B ANSI_BOLD
#define HEADER                                             \
  B ANSI_RED "🚩 Halvane Update Scan Results" R "\n"       \
  B ANSI_CYAN "Scan completed: 2025-03-01 10:15:30" R "\n" \
  "\n"
#define TIP \
  B ANSI_YELLOW "💡 Tip: Use --list-updates for detailed information or --export=json for automation" R "\n"
#define RULE50 "──────────────────────────────────────────────────\n"
// clang-format on

std::string render(const UpdateList& updates) {
  std::string out;
  auto ok = PrintScanResults(out, updates, "", kClock);
  EXPECT_TRUE(ok);
  return out;
}

const std::string k60(60, 'd');
const std::string k61 = std::string(57, 'e') + "fghi";

TEST(PrintScanResults, EmptyOrAbsentListSaysUpToDate) {
  const std::string expected =
      HEADER B ANSI_GREEN "✅ No updates available - system is up to date!" R "\n";
  EXPECT_EQ(render(std::nullopt), expected);
  EXPECT_EQ(render(std::vector<UpdateReportItem>{}), expected);
}

TEST(PrintScanResults, AptAndOtherGroupsWithOptionalLines) {
  const std::vector<UpdateReportItem> updates{
      {.PackageType = "apt",
       .PackageName = "openssl",
       .PackageDescription = k60,
       .CurrentVersion = "3.0.1",
       .AvailableVersion = "3.0.2",
       .Severity = "critical",
       .CVEList = std::vector<std::string>{"CVE-2024-1", "CVE-2024-2"},
       .RepositorySource = "bookworm-security",
       .SizeBytes = 1536},
      {.PackageType = "dnf",
       .PackageName = "kernel",
       .PackageDescription = k61,
       .CurrentVersion = "6.1",
       .AvailableVersion = "6.2",
       .Severity = "important",
       .CVEList = std::vector<std::string>{"CVE-9"}},
      {.PackageType = "apt",
       .PackageName = "vim",
       .AvailableVersion = "9.0",
       .Severity = "Critical",
       .CVEList = std::vector<std::string>{},
       .SizeBytes = 0},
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

TEST(PrintScanResults, DockerGroupAndCapitalisedTypeAsOther) {
  const std::vector<UpdateReportItem> updates{
      {.PackageType = "docker_image",
       .PackageName = "nginx:latest",
       .PackageDescription = "web server",
       .CurrentVersion = "sha256:0123456789abcdef",
       .AvailableVersion = "sha256:fedcb",
       .Severity = "info",
       .CVEList = std::vector<std::string>{"CVE-1"},
       .RepositorySource = "docker.io",
       .SizeBytes = 4096},
      {.PackageType = "APT", .PackageName = "curl", .CurrentVersion = "7", .AvailableVersion = "8"},
      {.PackageType = "docker_image",
       .PackageName = "redis",
       .CurrentVersion = "sha256:aaaa",
       .Severity = "low"},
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
      {.PackageType = "apt", .PackageName = "a1"},
      {.PackageType = "", .PackageName = "untyped"},
      {.PackageType = "apt", .PackageName = "a2"},
  };
  std::string apt;
  printAPTUpdates(apt, updates);
  std::string docker;
  printDockerUpdates(docker, updates);
  std::string other;
  printOtherUpdates(other, updates);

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

TEST(PrintScanResults, ExportFormatReplacesTheView) {
  const UpdateList updates =
      std::vector<UpdateReportItem>{{.PackageType = "apt", .PackageName = "x"}};
  std::string csv;
  ASSERT_TRUE(PrintScanResults(csv, updates, "CSV", kClock));
  EXPECT_EQ(csv,
            "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,"
            "SizeBytes\napt,x,,,,,,0\n");

  std::string none;
  auto failed = PrintScanResults(none, updates, "xml", kClock);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "unsupported export format: xml (supported: json, csv)");
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace halvane::display
