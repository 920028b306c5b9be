#include "commands/scan_command.h"

#include <gtest/gtest.h>

#include "platform/os/log.h"
#include "platform/os/terminal.h"
#include "reports/outbox.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace halvane::commands {
namespace {

using halvane::testing::FixedClock;
using halvane::testing::Reply;
using halvane::testing::TestServer;

const Uuid kAgent = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// A scanner whose availability and answer the test sets.
class FakeScanner : public scanner::UpdateScanner {
 public:
  bool available = true;
  Result<std::vector<model::UpdateReportItem>> answer = std::vector<model::UpdateReportItem>{};
  int scans = 0;
  std::vector<std::string> warningsToGive;  // handed over during the scan

  bool isAvailable() override { return available; }
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& warnings) override {
    ++scans;
    for (const std::string& warning : warningsToGive)
      warnings(log::Severity::warning, warning);
    return answer;
  }

  static FakeScanner missing() {
    FakeScanner s;
    s.available = false;
    return s;
  }
  static FakeScanner finding(std::string type, std::vector<std::string> names) {
    FakeScanner s;
    std::vector<model::UpdateReportItem> items;
    for (auto& n : names)
      items.push_back({.packageType = type, .packageName = n});
    s.answer = items;
    return s;
  }
  static FakeScanner failing(std::string error) {
    FakeScanner s;
    s.answer = std::unexpected(Error{std::move(error)});
    return s;
  }
};

class ScanCommandTest : public ::testing::Test {
 protected:
  ScanCommandTest() {
    cfg.agentId = kAgent;
    server.reply("POST", kAgentPath + "/logs", Reply::code(200));
    server.reply("POST", kAgentPath + "/updates", Reply::code(200));
  }

  CommandResult<size_t> scanned(FakeScanner& apt, FakeScanner& dnf, FakeScanner* docker) {
    const scanner::ScannerSet set{.apt = &apt, .dnf = &dnf, .docker = docker};
    return handleScanUpdates(reportSender, cfg, set, "cmd-1", clock);
  }
  Result<size_t> scan(FakeScanner& apt, FakeScanner& dnf, FakeScanner* docker) {
    return scanned(apt, dnf, docker).result;
  }

  // The log entry and the update report that reached the server, in order.
  std::vector<testing::RecordedRequest> reports() const { return server.requests(); }

  TestServer server;
  client::Client apiClient{server.url(), "tok"};
  halvane::reports::ReportSender reportSender{apiClient};
  config::Config cfg;
  FixedClock clock{Timestamp::fromUnix(1740824130, 0, 3600)};
  log::Capture logged;
};

// The summary goes first, then the list.
TEST_F(ScanCommandTest, DebianHostWithThreeUpdatesReportsSummaryThenList) {
  auto apt = FakeScanner::finding("apt", {"a", "b", "c"});
  auto dnf = FakeScanner::missing();
  EXPECT_EQ(scan(apt, dnf, nullptr), 3u);

  const auto requests = reports();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, kAgentPath + "/updates");
  EXPECT_EQ(
      requests[1].body.rfind(
          R"({"command_id":"cmd-1","timestamp":"2025-03-01T11:15:30+01:00","updates":[{"package_type":"apt","package_name":"a",)",
          0),
      0u)
      << requests[1].body;
  EXPECT_EQ(requests[0].path, kAgentPath + "/logs");
  EXPECT_EQ(requests[0].body,
            R"({"command_id":"cmd-1","action":"scan_updates","result":"success",)"
            R"("stdout":"Scan Results:\nFound 3 APT updates\nDNF scanner not available\n)"
            R"(Docker scanner not available\nWindows Update scanner not available\n)"
            R"(Winget scanner not available\nTotal Updates Found: 3","stderr":"",)"
            R"("exit_code":0,"duration_seconds":0})");
  EXPECT_EQ(logged.messages(),
            "Scanning for updates...\n"
            "  - Scanning APT packages...\n"
            "    Found 3 APT updates\n"
            "✓ Reported 3 updates to server\n");
}

TEST_F(ScanCommandTest, NothingFoundAnywhereIsASuccessWithoutAList) {
  FakeScanner apt, dnf, docker;
  EXPECT_EQ(scan(apt, dnf, &docker), 0u);
  const auto requests = reports();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(
                R"("result":"success","stdout":"Scan Results:\nFound 0 APT updates\n)"
                R"(Found 0 DNF updates\nFound 0 Docker image updates\n)"
                R"(Windows Update scanner not available\nWinget scanner not available",)"),
            std::string::npos)
      << requests[0].body;
  EXPECT_NE(logged.messages().find("✓ No updates found\n"), std::string::npos);
}

TEST_F(ScanCommandTest, FailureWithNothingFoundFailsTheCommand) {
  auto apt = FakeScanner::failing("failed to run apt list: exit status 100");
  auto dnf = FakeScanner::missing();
  const auto result = scan(apt, dnf, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "all scanners failed: APT scan failed: failed to run apt list: exit status 100");
  const auto requests = reports();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(
                R"("result":"failure","stdout":"Scan Results:\nDNF scanner not available\n)"
                R"(Docker scanner not available\nWindows Update scanner not available\n)"
                R"(Winget scanner not available\nScan Errors:\nAPT scan failed: )"
                R"(failed to run apt list: exit status 100",)"
                R"("stderr":"APT scan failed: failed to run apt list: exit status 100",)"
                R"("exit_code":1,)"),
            std::string::npos)
      << requests[0].body;
}

TEST_F(ScanCommandTest, FailureBesideAFindIsASuccessWithBothParts) {
  auto apt = FakeScanner::failing("boom");
  auto dnf = FakeScanner::missing();
  auto docker = FakeScanner::finding("docker_image", {"nginx:1.25"});
  EXPECT_EQ(scan(apt, dnf, &docker), 1u);
  const auto requests = reports();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(
                R"("result":"success","stdout":"Scan Results:\nDNF scanner not available\n)"
                R"(Found 1 Docker image updates\nWindows Update scanner not available\n)"
                R"(Winget scanner not available\nScan Errors:\nAPT scan failed: boom\n)"
                R"(Total Updates Found: 1","stderr":"APT scan failed: boom","exit_code":0,)"),
            std::string::npos)
      << requests[0].body;
}

// The log gets one line per failure, its controls escaped, a line feed that
// ends the cause too; the report carries the cause as the scanner gave it.
TEST_F(ScanCommandTest, AScannersErrorIsLoggedAsOneEscapedLine) {
  auto apt = FakeScanner::failing("bad\x1b[2J\n");
  auto dnf = FakeScanner::missing();
  EXPECT_FALSE(scan(apt, dnf, nullptr).has_value());
  EXPECT_EQ(logged.messages(),
            "Scanning for updates...\n"
            "  - Scanning APT packages...\n"
            "    APT scan failed: bad\\x1b[2J\\n\n"
            "✓ No updates found\n");
  EXPECT_NE(reports()[0].body.find(R"("stderr":"APT scan failed: bad\u001b[2J\n")"),
            std::string::npos)
      << reports()[0].body;
}

// What a scanner warns of on its way goes to the operator on standard
// output, escaped, as it happens; the log and the report do not carry it.
TEST_F(ScanCommandTest, AScannersWarningsGoToStandardOutputEscaped) {
  terminal::Capture out;
  auto apt = FakeScanner::missing();
  auto dnf = FakeScanner::missing();
  auto docker = FakeScanner::finding("docker_image", {"app:1"});
  docker.warningsToGive = {"Warning: Failed to check registry for a:1: 401",
                           "Warning: Failed to check registry for b:1: \x1b]0;owned\x07\nforged"};
  EXPECT_EQ(scan(apt, dnf, &docker), 1u);
  EXPECT_EQ(out.text(),
            "Warning: Failed to check registry for a:1: 401\n"
            "Warning: Failed to check registry for b:1: \\x1b]0;owned\\a\\nforged\n");
  EXPECT_EQ(out.errorText(), "");
  EXPECT_EQ(logged.messages(),
            "Scanning for updates...\n"
            "  - Scanning Docker images...\n"
            "    Found 1 Docker image updates\n"
            "✓ Reported 1 updates to server\n");
  EXPECT_EQ(reports()[0].body.find("Warning"), std::string::npos) << reports()[0].body;
}

TEST_F(ScanCommandTest, TwoFailuresJoinDifferentlyInStderrAndTheError) {
  auto apt = FakeScanner::failing("one");
  auto dnf = FakeScanner::failing("two");
  const auto result = scan(apt, dnf, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "all scanners failed: APT scan failed: one; DNF scan failed: two");
  EXPECT_NE(reports()[0].body.find(R"("stderr":"APT scan failed: one\nDNF scan failed: two")"),
            std::string::npos);
}

TEST_F(ScanCommandTest, UpdatesComeInScannerOrder) {
  auto apt = FakeScanner::finding("apt", {"a1"});
  auto dnf = FakeScanner::finding("dnf", {"d1", "d2"});
  auto docker = FakeScanner::finding("docker_image", {"img"});
  ASSERT_TRUE(scan(apt, dnf, &docker).has_value());
  const std::string body = reports()[1].body;
  const size_t a1 = body.find("\"a1\""), d1 = body.find("\"d1\""), d2 = body.find("\"d2\""),
               img = body.find("\"img\"");
  ASSERT_NE(img, std::string::npos);
  EXPECT_LT(a1, d1);
  EXPECT_LT(d1, d2);
  EXPECT_LT(d2, img);
}

TEST_F(ScanCommandTest, UnavailableScannersAreNotRun) {
  auto apt = FakeScanner::missing();
  auto dnf = FakeScanner::missing();
  auto docker = FakeScanner::missing();
  ASSERT_TRUE(scan(apt, dnf, &docker).has_value());
  EXPECT_EQ(apt.scans + dnf.scans + docker.scans, 0);
}

// Both reports go out on their own: a refused summary is logged and the
// list still goes; a refused list fails the command, and the summary stays
// as the server has it.
TEST_F(ScanCommandTest, ARefusedSummaryIsLoggedAndARefusedListFailsTheCommand) {
  server.reply("POST", kAgentPath + "/logs", Reply::code(500, "down"));
  server.reply("POST", kAgentPath + "/updates", Reply::code(503, "busy"));
  auto apt = FakeScanner::finding("apt", {"a"});
  auto dnf = FakeScanner::missing();
  const auto result = scan(apt, dnf, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "failed to report updates: failed to report updates: 503 Service Unavailable - busy");
  const auto requests = reports();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kAgentPath + "/logs");
  EXPECT_NE(requests[0].body.find(R"("result":"success",)"), std::string::npos) << requests[0].body;
  EXPECT_EQ(requests[1].path, kAgentPath + "/updates");
  EXPECT_EQ(logged.messages(),
            "Scanning for updates...\n"
            "  - Scanning APT packages...\n"
            "    Found 1 APT updates\n"
            "Failed to report scan log: failed to report log: 500 Internal Server Error - down\n");
}

// With an outbox, a summary that cannot go now keeps the list behind it;
// the outbox's line follows the handler's own, and both go later in order.
TEST_F(ScanCommandTest, AKeptSummaryKeepsTheListBehindIt) {
  testing::TempDir dir;
  auto outbox = halvane::reports::Outbox::open(dir.file("outbox"), {server.url(), kAgent}, clock);
  ASSERT_TRUE(outbox) << outbox.error().message;
  reportSender.keepIn(&*outbox);
  server.replyOnce("POST", kAgentPath + "/logs", Reply::code(503, "busy"));
  auto apt = FakeScanner::finding("apt", {"a"});
  auto dnf = FakeScanner::missing();

  const Result<size_t> result = scan(apt, dnf, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            "failed to report updates: kept for sending again after: failed to report log: 503 "
            "Service Unavailable - busy");
  EXPECT_EQ(reports().size(), 1u) << "the list went out before the summary";
  EXPECT_EQ(outbox->size(), 2u);
  EXPECT_NE(logged.messages().find(
                "Failed to report scan log: failed to report log: 503 Service Unavailable - busy\n"
                "📥 Kept the logs report of command cmd-1 to send again from "
                "2025-03-01T11:20:30+01:00 (failed try 1 of 5)\n"),
            std::string::npos)
      << logged.messages();

  clock.advance(halvane::reports::kFirstRetryWait);
  reportSender.deliverPending(kAgent);
  const auto requests = reports();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, kAgentPath + "/logs");
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_NE(requests[1].body.find(R"("result":"success",)"), std::string::npos);
  EXPECT_EQ(requests[2].path, kAgentPath + "/updates");
  EXPECT_EQ(outbox->size(), 0u);
}

// A list the server refuses for good is logged as lost; the summary is left
// as it was sent, not rewritten.
TEST_F(ScanCommandTest, AListLostForGoodIsLoggedAndTheSummaryStaysAsSent) {
  testing::TempDir dir;
  auto outbox = halvane::reports::Outbox::open(dir.file("outbox"), {server.url(), kAgent}, clock);
  ASSERT_TRUE(outbox) << outbox.error().message;
  reportSender.keepIn(&*outbox);
  server.reply("POST", kAgentPath + "/updates", Reply::code(413, "too large"));
  auto apt = FakeScanner::finding("apt", {"a"});
  auto dnf = FakeScanner::missing();

  const CommandResult<size_t> done = scanned(apt, dnf, nullptr);
  ASSERT_FALSE(done.result.has_value());
  // Told by the dispatcher, after its line of the handler's error.
  EXPECT_EQ(logged.messages().find("⚠️ Dropped"), std::string::npos) << logged.messages();
  ASSERT_TRUE(done.reportNote);
  EXPECT_EQ(done.reportNote->severity, log::Severity::warning);
  EXPECT_EQ(
      done.reportNote->text,
      "⚠️ Dropped the updates report of command cmd-1 (refused for good): failed to report "
      "updates: 413 Request Entity Too Large - too large");
  const auto requests = reports();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(R"("result":"success",)"), std::string::npos);
  EXPECT_EQ(outbox->size(), 0u);
}

}  // namespace
}  // namespace halvane::commands
