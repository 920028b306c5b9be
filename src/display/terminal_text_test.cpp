#include "display/terminal_text.h"

#include <string>

#include <gtest/gtest.h>

#include "display/details.h"
#include "display/scan_results.h"
#include "display/status.h"
#include "support/fixed_clock.h"

namespace halvane::display {
namespace {

using model::UpdateReportItem;

const testing::FixedClock kClock(Timestamp::fromCivil({2025, 3, 1, 10, 15, 30}, 0));

// What a hostile cache file or registry could put in every field.
constexpr const char* kClear = "\x1b[2J";
constexpr const char* kForged = "x\n\r🚩 Halvane Agent Status";

UpdateReportItem hostile(std::string type) {
  return {.packageType = std::move(type),
          .packageName = std::string("app") + kClear,
          .packageDescription = std::string("Container: ") + kForged,
          .currentVersion = "1\x1b]0;owned\x07",
          .availableVersion =
              "2\xc2\x9b"
              "31m",
          .severity = "critical\x1b[5m",
          .cveList = std::vector<std::string>{"CVE-1\n"},
          .kbid = "KB\t1",
          .repositorySource = "repo\x7f",
          .sizeBytes = 10,
          .metadata = json::Object{{"key\x1b[8m", json::Value::array({"a\nb", 1})},
                                   {"nested", json::Object{{"k\r", "v\x1b"}}},
                                   {"plain", "ok"}}};
}

TEST(EscapedForTerminal, EscapesEveryTextOfAnUpdate) {
  const UpdateList shown = escapedForTerminal(std::vector<UpdateReportItem>{hostile("apt")});
  ASSERT_TRUE(shown.has_value());
  const UpdateReportItem& u = shown->front();
  EXPECT_EQ(u.packageType, "apt");
  EXPECT_EQ(u.packageName, R"(app\x1b[2J)");
  EXPECT_EQ(u.packageDescription, R"(Container: x\n\r🚩 Halvane Agent Status)");
  EXPECT_EQ(u.currentVersion, R"(1\x1b]0;owned\a)");
  EXPECT_EQ(u.availableVersion, R"(2\u009b31m)");
  EXPECT_EQ(u.severity, R"(critical\x1b[5m)");
  EXPECT_EQ(u.cveList, std::vector<std::string>{R"(CVE-1\n)"});
  EXPECT_EQ(u.kbid, R"(KB\t1)");
  EXPECT_EQ(u.repositorySource, R"(repo\x7f)");
  EXPECT_EQ(u.sizeBytes, 10);
  const json::Object expected{{R"(key\x1b[8m)", json::Value::array({R"(a\nb)", 1})},
                              {"nested", json::Object{{R"(k\r)", R"(v\x1b)"}}},
                              {"plain", "ok"}};
  EXPECT_EQ(u.metadata, expected);
  EXPECT_FALSE(escapedForTerminal(std::nullopt).has_value());
}

// The views print the escaped texts; the hostile sequences never appear raw,
// and the export keeps the data as it is.
TEST(EscapedForTerminal, NoViewShowsAHostileTextRaw) {
  const UpdateList updates =
      std::vector<UpdateReportItem>{hostile("apt"), hostile("docker_image"), hostile("dnf")};
  std::string scan;
  ASSERT_TRUE(printScanResults(scan, updates, "", kClock));
  std::string details;
  ASSERT_TRUE(printDetailedUpdates(details, updates, "", kClock));
  std::string status;
  printAgentStatus(status, "id\n", std::string("http://user:***@host/") + kClear, Timestamp(),
                   Timestamp(), 0, "online\x1b[8m", kClock);

  for (const std::string* view : {&scan, &details, &status}) {
    EXPECT_EQ(view->find(kClear), std::string::npos) << *view;
    EXPECT_EQ(view->find("\x1b]"), std::string::npos) << *view;
    EXPECT_EQ(view->find('\r'), std::string::npos) << *view;
    EXPECT_EQ(view->find("\x1b[5m"), std::string::npos) << *view;
    EXPECT_EQ(view->find("\x1b[8m"), std::string::npos) << *view;
    EXPECT_EQ(view->find("\n🚩"), std::string::npos) << *view;
  }
  EXPECT_NE(scan.find(R"(app\x1b[2J)"), std::string::npos) << scan;
  EXPECT_NE(details.find(R"(Container: x\n\r🚩 Halvane Agent Status)"), std::string::npos);
  EXPECT_NE(details.find(R"(  key\x1b[8m: [a\nb 1])"), std::string::npos) << details;
  EXPECT_NE(status.find(R"(http://user:***@host/\x1b[2J)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"(online\x1b[8m)"), std::string::npos) << status;

  std::string exported;
  ASSERT_TRUE(printDetailedUpdates(exported, updates, "json", kClock));
  EXPECT_NE(exported.find(R"(app\u001b[2J)"), std::string::npos) << exported;
}

}  // namespace
}  // namespace halvane::display
