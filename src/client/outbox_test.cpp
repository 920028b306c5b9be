/*
 * Drives an Outbox through a Client against a recording test server and checks the result from
 * three sides: the requests received, the files left on disk and the lines logged. The tests
 * script the server's replies, hand reports to the client, then call deliverPending() or reopen
 * the directory as a restart would. Sequence numbers in the expected file names follow the order
 * of sending, so adding or moving a report in a test shifts them.
 */
#include "client/outbox.h"

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/log.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace halvane::client {
namespace {

using halvane::testing::Reply;
using halvane::testing::TempDir;
using halvane::testing::TestServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Must stay the same UUID as in kAgentPath: replies are registered under that path, while the
// client builds its request paths from kAgent.
const Uuid kAgent = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// The result starts as "success" so that a change to "failure" shows; tests about scans pass
// "scan_updates" as the action.
LogReport logEntry(std::string commandId, std::string action = "install_multiple") {
  return LogReport{
      .commandId = std::move(commandId), .action = std::move(action), .result = "success"};
}

// A client against a recording server whose reports go through an outbox in
// a directory of the test's own.
class OutboxTest : public ::testing::Test {
 protected:
  OutboxTest() {
    // The standing answer for each kind of report. A test replaces it with reply(), or puts a
    // single answer ahead of it with replyOnce().
    for (const char* kind : {"/logs", "/updates", "/dependencies"}) {
      server.reply("POST", kAgentPath + kind, Reply::code(200));
    }
    reopen();
  }

  // As after a restart: whatever the directory holds.
  void reopen(OutboxLimits limits = {}) {
    // The client holds a plain pointer to the outbox, so it is detached before reset() destroys
    // the object and attached again only once the new one is in place.
    client.keepReportsIn(nullptr);
    outbox.reset();
    auto opened = Outbox::open(directory, limits);
    ASSERT_TRUE(opened) << opened.error().message;
    outbox.emplace(std::move(*opened));
    client.keepReportsIn(&*outbox);
  }

  // The report files, sorted.
  std::vector<std::string> files() const {
    auto names = listDirectory(directory).value_or(std::vector<std::string>{});
    // The numbers in the names are zero-padded, so sorting by name also sorts by sequence.
    std::sort(names.begin(), names.end());
    return names;
  }

  // "PATH-SUFFIX BODY" of every request, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) {
      // The extra 1 skips the slash after the agent's id: a body {} posted to kAgentPath + "/logs"
      // comes out as "logs {}".
      out.push_back(request.path.substr(kAgentPath.size() + 1) + " " + request.body);
    }
    return out;
  }

  // Members are built in this order: directory needs dir, and client needs server's URL, so both
  // must be declared first.
  TestServer server;
  TempDir dir;
  std::string directory = dir.file("state/outbox");
  Client client{server.url(), "tok"};
  std::optional<Outbox> outbox;
  log::Capture logged;
};

TEST_F(OutboxTest, AReportTakenAtOnceLeavesNothingBehind) {
  ASSERT_TRUE(client.reportLog(kAgent, logEntry("c1")));
  EXPECT_FALSE(client.lastReportWaits());
  EXPECT_THAT(received(), ElementsAre(HasSubstr(R"(logs {"command_id":"c1",)")));
  EXPECT_TRUE(files().empty());
  // Compared whole, not searched: a report taken at the first try must log nothing at all.
  EXPECT_EQ(logged.messages(), "");
  // The directory is for root's eyes only.
  EXPECT_EQ(std::filesystem::status(directory).permissions(), std::filesystem::perms::owner_all);
}

TEST_F(OutboxTest, AFailureHoldsBackEveryLaterReportUntilTheNextDelivery) {
  // Only the first request meets the 503; the delivery further down gets the fixture's 200.
  server.replyOnce("POST", kAgentPath + "/updates", Reply::code(503, "busy"));
  const Status updates = client.reportUpdates(kAgent, UpdateReport{.commandId = "scan-1"});
  ASSERT_FALSE(updates);
  EXPECT_EQ(updates.error().message, "failed to report updates: 503 Service Unavailable - busy");
  EXPECT_TRUE(client.lastReportWaits());

  // Not even tried: the server has just failed.
  const Status log = client.reportLog(kAgent, logEntry("scan-1", "scan_updates"));
  ASSERT_FALSE(log);
  EXPECT_EQ(
      log.error().message,
      "kept for sending again after: failed to report updates: 503 Service Unavailable - busy");
  EXPECT_TRUE(client.lastReportWaits());
  // One request for two reports proves that the log entry was held back rather than tried and
  // refused.
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_THAT(files(),
              ElementsAre("00000000000000000001-updates.json", "00000000000000000002-logs.json"));

  outbox->deliverPending(client, kAgent);
  const auto requests = received();
  // The refused update report, the same report again, then the log entry that waited behind it.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], requests[0]) << "the body sent again is the one first sent";
  EXPECT_THAT(requests[2], HasSubstr(R"(logs {"command_id":"scan-1",)"));
  EXPECT_TRUE(files().empty());
  EXPECT_THAT(logged.messages(), HasSubstr("📤 Sent 2 report(s) kept from earlier attempts\n"));
}

TEST_F(OutboxTest, ReportsLeftByAnEarlierRunAreSentOldestFirst) {
  // c1 is tried and fails, c2 and c3 are held behind it. deliverPending() then tries c1 once more
  // and stops, so all three still wait and the logged cause is c1's.
  server.reply("POST", kAgentPath + "/logs", Reply::code(502));
  for (const char* id : {"c1", "c2", "c3"})
    (void)client.reportLog(kAgent, logEntry(id));
  ASSERT_EQ(files().size(), 3u);
  outbox->deliverPending(client, kAgent);
  EXPECT_THAT(
      logged.messages(),
      HasSubstr("⚠️ 3 kept report(s) still waiting: failed to report log: 502 Bad Gateway - "
                "\n"));

  server.reply("POST", kAgentPath + "/logs", Reply::code(200));
  // Forgets the failed tries of c1, so that the count below covers only what is sent after the
  // restart.
  server.clearRequests();
  // A newly opened outbox remembers no failure, so sending c4 is enough to send the three older
  // reports first.
  reopen();
  EXPECT_EQ(outbox->size(), 3u);
  // A new report lines up behind those of the earlier run.
  ASSERT_TRUE(client.reportLog(kAgent, logEntry("c4")));
  const auto requests = received();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_THAT(requests[i], HasSubstr("\"command_id\":\"c" + std::to_string(i + 1) + "\""));
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(OutboxTest, OnlyARefusalForGoodDropsAReport) {
  struct Case {
    int status;
    bool dropped;
  };
  // The kept ones include statuses about credentials (401, 403) and about timing or load (408,
  // 429, 503), where the same body may be taken later.
  const Case cases[] = {{400, true},  {404, true},  {413, true},  {422, true},  {401, false},
                        {403, false}, {408, false}, {429, false}, {500, false}, {503, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // One capture per case: in a shared one, the line logged for 400 would still be found when 401
    // is checked.
    log::Capture caseLog;
    server.replyOnce("POST", kAgentPath + "/dependencies", Reply::code(c.status, "no"));
    const Status sent = client.reportDependencies(kAgent, DependencyReport{.packageName = "p"});
    ASSERT_FALSE(sent);
    EXPECT_EQ(client.lastReportWaits(), !c.dropped);
    EXPECT_EQ(outbox->size(), c.dropped ? 0u : 1u);
    EXPECT_EQ(caseLog.messages().find("Dropped a report the server refused") != std::string::npos,
              c.dropped);
    // Empties the outbox for the next case. Without it, the report kept after 401 would hold back
    // the one meant to meet 403.
    outbox->deliverPending(client, kAgent);
    EXPECT_EQ(outbox->size(), 0u);
  }
}

TEST_F(OutboxTest, WhenFullTheOldestReportsAreDroppedAndLogged) {
  server.reply("POST", kAgentPath + "/logs", Reply::code(503));
  // Room for three reports, so keeping c4 pushes out c1, the file numbered 1.
  reopen({.maxReports = 3, .maxBytes = 1 << 20});
  for (const char* id : {"c1", "c2", "c3", "c4"})
    (void)client.reportLog(kAgent, logEntry(id));
  EXPECT_EQ(outbox->size(), 3u);
  EXPECT_THAT(files(),
              ElementsAre("00000000000000000002-logs.json", "00000000000000000003-logs.json",
                          "00000000000000000004-logs.json"));
  EXPECT_THAT(logged.messages(),
              HasSubstr("⚠️ Outbox full: dropped the oldest kept report (logs report 1, "));

  // By bytes: a report as large as two others pushes both out.
  const std::string small = json::encode(logEntry("c5")).value();
  // With S the size of one small report, c2, c3 and c4 fill the limit of 3S exactly. The large one
  // takes 2S, so c2 and c3 must go, and c4 with the large one comes to 3S again, which still fits.
  reopen({.maxReports = 100, .maxBytes = 3 * small.size()});
  LogReport large = logEntry("c6");
  large.stdoutText = std::string(small.size(), 'x');
  (void)client.reportLog(kAgent, large);
  EXPECT_THAT(files(),
              ElementsAre("00000000000000000004-logs.json", "00000000000000000005-logs.json"));

  // One that could never fit is not kept, only sent.
  const size_t before = server.requestCount();
  // Now 5S against a limit of 3S, so emptying the outbox would not make room. The report is sent
  // directly although others are held back, and after the 503 it does not wait, because nothing
  // was kept.
  large.stdoutText = std::string(4 * small.size(), 'x');
  EXPECT_FALSE(client.reportLog(kAgent, large));
  EXPECT_FALSE(client.lastReportWaits());
  EXPECT_EQ(server.requestCount(), before + 1);
  EXPECT_THAT(logged.messages(),
              HasSubstr("⚠️ Could not keep a report for sending again: a report of "));
}

// The scan's log entry waits behind its update report; should the server
// refuse the updates for good, the entry must not tell it "success".
TEST_F(OutboxTest, AnUpdateReportGivenUpTurnsItsScanLogIntoAFailure) {
  // Two single answers are used up in order: 503 keeps the update report, then 413 on delivery
  // gives it up.
  server.replyOnce("POST", kAgentPath + "/updates", Reply::code(503));
  server.replyOnce("POST", kAgentPath + "/updates", Reply::code(413, "too large"));
  (void)client.reportUpdates(kAgent, UpdateReport{.commandId = "scan-1"});
  (void)client.reportLog(kAgent, logEntry("other", "scan_updates"));
  // The text already in stderr shows that the reason is added on a line of its own and replaces
  // nothing.
  LogReport scanLog = logEntry("scan-1", "scan_updates");
  scanLog.stderrText = "DNF scan failed: boom";
  (void)client.reportLog(kAgent, scanLog);

  outbox->deliverPending(client, kAgent);
  const auto requests = received();
  // Two tries of the update report, then both log entries. "other" has the same action but another
  // command id and keeps its "success", so the match is by command id.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_THAT(requests[2],
              HasSubstr(R"("command_id":"other","action":"scan_updates","result":"success")"));
  EXPECT_THAT(requests[3],
              HasSubstr(R"("command_id":"scan-1","action":"scan_updates","result":"failure",)"
                        R"("stdout":"","stderr":"DNF scan failed: boom\nfailed to report updates: )"
                        R"(413 Request Entity Too Large - too large","exit_code":1,)"));
  EXPECT_TRUE(files().empty());
}

TEST_F(OutboxTest, OpeningClearsWhatACrashLeftHalfWrittenAndIgnoresStrangers) {
  // Written after the fixture has opened the directory, so only the reopen() below comes across
  // these files.
  dir.write("state/outbox/.00000000000000000007-logs.json.tmp-1a2b3c4d", "{\"comm");
  dir.write("state/outbox/notes.txt", "mine");
  dir.write("state/outbox/00000000000000000003-logs.json",
            json::encode(logEntry("left-behind")).value(), 0600);
  reopen();
  EXPECT_EQ(outbox->size(), 1u);
  EXPECT_THAT(files(), ElementsAre("00000000000000000003-logs.json", "notes.txt"));
  outbox->deliverPending(client, kAgent);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("\"left-behind\"")));
  EXPECT_THAT(files(), ElementsAre("notes.txt"));
}

TEST_F(OutboxTest, AReportThatCannotBeKeptIsSentDirectly) {
  // The outbox is already open, so the failure appears when the report is written, not in open().
  // The call still succeeds, as its outcome is the server's 200.
  std::filesystem::remove_all(directory);
  dir.write("state/outbox", "a file where the directory was");
  ASSERT_TRUE(client.reportLog(kAgent, logEntry("c1")));
  EXPECT_FALSE(client.lastReportWaits());
  EXPECT_THAT(received(), ElementsAre(HasSubstr("\"c1\"")));
  EXPECT_THAT(logged.messages(),
              HasSubstr("⚠️ Could not keep a report for sending again: stat "));
}

// Needs no fixture, whose own open() has to succeed. Here the parent "state" is a file, and the
// error names that parent, not the outbox directory.
TEST(OutboxOpen, FailsWhenItsDirectoryCannotBeMade) {
  TempDir dir;
  dir.write("state", "a file");
  const auto opened = Outbox::open(dir.file("state/outbox"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "mkdir " + dir.file("state") + ": Not a directory");
}

}  // namespace
}  // namespace halvane::client
