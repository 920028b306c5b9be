#include "reports/outbox.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/file.h"
#include "platform/os/log.h"
#include "reports/report_sender.h"
#include "support/fixed_clock.h"
#include "support/journal_stream.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace halvane::reports {
namespace {

using halvane::testing::FixedClock;
using halvane::testing::RecordedRequest;
using halvane::testing::Reply;
using halvane::testing::ScopedJournal;
using halvane::testing::TempDir;
using halvane::testing::TestServer;
using std::chrono::minutes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const Uuid kAgent = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
const Uuid kOtherAgent = Uuid::parse("0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b").value();
const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";

model::LogReport logEntry(std::string commandId, std::string action = "install_multiple") {
  return model::LogReport{
      .commandId = std::move(commandId), .action = std::move(action), .result = "success"};
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// A client against a recording server whose reports go through an outbox in
// a directory of the test's own, on a clock the test moves.
class OutboxTest : public ::testing::Test {
 protected:
  OutboxTest() {
    for (const char* kind : {"/logs", "/updates", "/dependencies"}) {
      server.reply("POST", kAgentPath + kind, Reply::code(200));
    }
    reopen();
  }

  // As after a restart: whatever the directory holds.
  void reopen(OutboxLimits limits = {}, const ReportOwner* owner = nullptr) {
    sender.keepIn(nullptr);
    outbox.reset();
    const ReportOwner registered{server.url(), kAgent};
    auto opened = Outbox::open(directory, owner != nullptr ? *owner : registered, clock, limits);
    ASSERT_TRUE(opened) << opened.error().message;
    outbox.emplace(std::move(*opened));
    sender.keepIn(&*outbox);
  }

  // The report files, sorted.
  std::vector<std::string> files() const {
    auto names = listDirectory(directory).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    return names;
  }

  // "KIND BODY" of every request, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) {
      out.push_back(request.path.substr(kAgentPath.size() + 1) + " " + request.body);
    }
    return out;
  }

  // Check-ins every minute for `span`, each followed by the delivery of what
  // waits; the minutes (from now) at which a request for `commandId` came.
  std::vector<int> deliverEveryMinute(minutes span, const std::string& commandId) {
    std::vector<int> tries;
    for (int minute = 1; minute <= span.count(); ++minute) {
      clock.advance(minutes(1));
      const size_t before = server.requestCount();
      outbox->deliverPending(client, kAgent);
      const auto requests = server.requests();
      for (size_t i = before; i < requests.size(); ++i) {
        if (requests[i].body.find("\"command_id\":\"" + commandId + "\"") != std::string::npos) {
          tries.push_back(minute);
        }
      }
    }
    return tries;
  }

  TestServer server;
  TempDir dir;
  std::string directory = dir.file("state/outbox");
  FixedClock clock{Timestamp::fromUnix(1740824130, 0, 3600)};
  client::Client client{server.url(), "tok"};
  ReportSender sender{client};
  std::optional<Outbox> outbox;
  log::Capture logged;
};

TEST_F(OutboxTest, AReportTakenAtOnceLeavesNothingBehind) {
  const ReportOutcome sent = sender.sendLog(kAgent, logEntry("c1"));
  ASSERT_TRUE(sent.status);
  EXPECT_EQ(sent.fate, Fate::sent);
  EXPECT_FALSE(sent.note);
  EXPECT_THAT(received(), ElementsAre(HasSubstr(R"(logs {"command_id":"c1",)")));
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(logged.messages(), "");
  // The directory is for root's eyes only.
  EXPECT_EQ(std::filesystem::status(directory).permissions(), std::filesystem::perms::owner_all);
}

// An answer that tells of the server as a whole holds back every later
// report, of any command, until the report that met it may be tried again.
TEST_F(OutboxTest, AServerWideFailureHoldsBackEveryLaterReport) {
  const struct {
    const char* what;
    Reply reply;
    std::string error;
  } cases[] = {
      {"overloaded", Reply::code(503, "busy"),
       "failed to report updates: 503 Service Unavailable - busy"},
      {"slow down", Reply::code(429), "failed to report updates: 429 Too Many Requests - "},
      {"token refused", Reply::code(401, "expired"),
       "failed to report updates: 401 Unauthorized - expired"},
      {"no answer", Reply::raw("not an answer\r\n\r\n"), ""},
      {"a Retry-After", Reply::code(500, "later").header("Retry-After", "60"),
       "failed to report updates: 500 Internal Server Error - later"},
  };
  const ScopedJournal journal;  // with each line's priority
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.clearRequests();
    server.replyOnce("POST", kAgentPath + "/updates", c.reply);
    const ReportOutcome updates =
        sender.sendUpdates(kAgent, model::UpdateReport{.commandId = "scan-1"});
    ASSERT_FALSE(updates.status);
    if (!c.error.empty()) {
      EXPECT_EQ(updates.status.error().message, c.error);
    }
    EXPECT_EQ(updates.fate, Fate::kept);

    // Not even tried, though it belongs to another command.
    const ReportOutcome log = sender.sendLog(kAgent, logEntry("install-2"));
    ASSERT_FALSE(log.status);
    EXPECT_EQ(log.status.error().message,
              "kept for sending again after: " + updates.status.error().message);
    EXPECT_EQ(log.fate, Fate::kept);
    EXPECT_FALSE(log.note) << "nothing was tried, so nothing is news";
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(outbox->size(), 2u);

    // A check-in at once changes nothing; five minutes on, both go in order.
    outbox->deliverPending(client, kAgent);
    EXPECT_EQ(server.requestCount(), 1u);
    clock.advance(minutes(5));
    outbox->deliverPending(client, kAgent);
    const auto requests = received();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1], requests[0]) << "the body sent again is the one first sent";
    EXPECT_THAT(requests[2], HasSubstr(R"(logs {"command_id":"install-2",)"));
    EXPECT_TRUE(files().empty());
  }
  EXPECT_EQ(count(logged.text(), "<6>📤 Sent 2 report(s) kept from earlier attempts\n"), 5u);
}

// The issue's own case: the server refuses one command's log report every
// time while it takes everything else.
TEST_F(OutboxTest, AReportRefusedEveryTimeHoldsBackOnlyItsCommandAndIsDroppedAfterItsTries) {
  // Answered by body: command A's log report is refused every time.
  TestServer refusing;
  client::Client toRefusing{refusing.url(), "tok"};
  ReportSender toRefusingSender{toRefusing};
  refusing.setFallback([](const RecordedRequest& request) {
    if (request.path.ends_with("/logs") &&
        request.body.find(R"("command_id":"A")") != std::string::npos) {
      return Reply::code(500, "cannot store it");
    }
    return Reply::code(200);
  });
  const ReportOwner owner{refusing.url(), kAgent};
  reopen({}, &owner);
  sender.keepIn(nullptr);
  toRefusingSender.keepIn(&*outbox);
  const ScopedJournal journal;  // with each line's priority

  const ReportOutcome aLog = toRefusingSender.sendLog(kAgent, logEntry("A", "scan_updates"));
  ASSERT_FALSE(aLog.status);
  EXPECT_EQ(aLog.status.error().message,
            "failed to report log: 500 Internal Server Error - cannot store it");
  EXPECT_EQ(aLog.fate, Fate::kept);
  // What became of it is told only once its caller has spoken.
  EXPECT_THAT(logged.messages(), Not(HasSubstr("📥")));
  aLog.logFailure("Failed to report scan log");
  EXPECT_EQ(logged.text(),
            "<3>Failed to report scan log\n"
            "<6>📥 Kept the logs report of command A to send again from "
            "2025-03-01T11:20:30+01:00 (failed try 1 of 5)\n");
  // Its own command's update report waits behind it; another command's go.
  const ReportOutcome aUpdates =
      toRefusingSender.sendUpdates(kAgent, model::UpdateReport{.commandId = "A"});
  EXPECT_EQ(aUpdates.status.error().message,
            "kept for sending again after: failed to report log: 500 Internal Server Error - "
            "cannot store it");
  EXPECT_TRUE(toRefusingSender.sendLog(kAgent, logEntry("B", "scan_updates")).status);
  const ReportOutcome bUpdates =
      toRefusingSender.sendUpdates(kAgent, model::UpdateReport{.commandId = "B"});
  EXPECT_TRUE(bUpdates.status);
  EXPECT_EQ(bUpdates.fate, Fate::sent);
  EXPECT_EQ(outbox->size(), 2u);

  // Check-ins every minute for three hours: A's report is tried after 5, 10,
  // 20 and 40 minutes more, then dropped with the update report behind it.
  std::vector<int> tries;
  for (int minute = 1; minute <= 180; ++minute) {
    clock.advance(minutes(1));
    const size_t before = refusing.requestCount();
    outbox->deliverPending(toRefusing, kAgent);
    const auto requests = refusing.requests();
    for (size_t i = before; i < requests.size(); ++i) {
      EXPECT_THAT(requests[i].body, HasSubstr(R"("command_id":"A")"));
      EXPECT_TRUE(requests[i].path.ends_with("/logs")) << requests[i].path;
      tries.push_back(minute);
    }
  }
  EXPECT_EQ(tries, (std::vector<int>{5, 15, 35, 75}));
  EXPECT_EQ(outbox->size(), 0u);
  EXPECT_TRUE(files().empty());
  const std::string log = logged.text();
  EXPECT_EQ(count(log, "⚠️ Dropped"), 1u) << log;
  // A later try is told with the server's answer.
  EXPECT_THAT(log, HasSubstr("<6>📥 Kept the logs report of command A to send again from "
                             "2025-03-01T11:30:30+01:00 (failed try 2 of 5): failed to report "
                             "log: 500 Internal Server Error - cannot store it\n"));
  EXPECT_THAT(
      log, HasSubstr("<4>⚠️ Dropped the logs report of command A (failed 5 times), and the 1 "
                     "later report(s) of that command with it: failed to report log: 500 "
                     "Internal Server Error - cannot store it\n"));

  // Nothing the server took came twice; A's update report never came.
  std::vector<std::string> seen;
  for (const auto& request : refusing.requests()) {
    if (request.path.ends_with("/logs") && request.body.find(R"("A")") != std::string::npos) {
      continue;
    }
    seen.push_back(request.path + " " + request.body);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], seen[1]);
  for (const std::string& request : seen)
    EXPECT_THAT(request, HasSubstr(R"("command_id":"B")"));
}

// A Retry-After is waited out, however short the report's own wait, and the
// refusals that carry one count towards the report's tries.
TEST_F(OutboxTest, ARetryAfterIsWaitedOutAndCountsTowardsTheTries) {
  server.reply("POST", kAgentPath + "/updates",
               Reply::code(503, "busy").header("Retry-After", "1200"));
  ASSERT_FALSE(sender.sendUpdates(kAgent, model::UpdateReport{.commandId = "s1"}).status);
  ASSERT_FALSE(sender.sendLog(kAgent, logEntry("other")).status);
  const std::vector<int> tries = deliverEveryMinute(minutes(180), "s1");
  // 20, 20, 20 and then the report's own 40 minutes.
  EXPECT_EQ(tries, (std::vector<int>{20, 40, 60, 100}));
  EXPECT_THAT(logged.messages(),
              HasSubstr("⚠️ Dropped the updates report of command s1 (failed "
                        "5 times): failed to report updates: 503 Service "
                        "Unavailable - busy\n"));
  // The other command's report waited behind it the whole time, then went.
  const auto requests = received();
  ASSERT_FALSE(requests.empty());
  EXPECT_THAT(requests.back(), HasSubstr(R"(logs {"command_id":"other",)"));
  EXPECT_EQ(outbox->size(), 0u);
}

TEST_F(OutboxTest, ARetryAfterOfDaysWaitsSixHours) {
  server.replyOnce("POST", kAgentPath + "/logs", Reply::code(429).header("Retry-After", "864000"));
  ASSERT_FALSE(sender.sendLog(kAgent, logEntry("c1")).status);
  EXPECT_EQ(deliverEveryMinute(minutes(7 * 60), "c1"), (std::vector<int>{6 * 60}));
  EXPECT_EQ(outbox->size(), 0u);
}

TEST_F(OutboxTest, OnlyARefusalForGoodDropsAReportAtOnce) {
  struct Case {
    int status;
    bool dropped;
  };
  const Case cases[] = {{400, true},  {404, true},  {413, true},  {422, true},  {401, false},
                        {403, false}, {408, false}, {429, false}, {500, false}, {503, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    log::Capture caseLog;
    server.replyOnce("POST", kAgentPath + "/dependencies", Reply::code(c.status, "no"));
    const ReportOutcome sent =
        sender.sendDependencies(kAgent, model::DependencyReport{.packageName = "p"}, "dry-1");
    ASSERT_FALSE(sent.status);
    EXPECT_EQ(sent.fate, c.dropped ? Fate::lost : Fate::kept);
    EXPECT_EQ(outbox->size(), c.dropped ? 0u : 1u);
    sent.logFailure("Failed to report dependencies");
    EXPECT_EQ(caseLog.messages().find(
                  "⚠️ Dropped the dependencies report of command dry-1 (refused for good): "
                  "failed to report dependencies: ") != std::string::npos,
              c.dropped)
        << caseLog.messages();
    clock.advance(minutes(5));
    outbox->deliverPending(client, kAgent);
    EXPECT_EQ(outbox->size(), 0u);
  }
}

// A report given up takes the later reports of its command along (a scan's
// update list never goes without its log entry), and no other command's.
TEST_F(OutboxTest, ADroppedReportTakesTheLaterReportsOfItsCommandAlong) {
  server.replyOnce("POST", kAgentPath + "/logs", Reply::code(500));
  ASSERT_FALSE(sender.sendLog(kAgent, logEntry("scan-1", "scan_updates")).status);
  ASSERT_FALSE(sender.sendUpdates(kAgent, model::UpdateReport{.commandId = "scan-1"}).status);
  ASSERT_TRUE(sender.sendLog(kAgent, logEntry("other")).status);
  ASSERT_FALSE(sender.sendLog(kAgent, logEntry("scan-1", "scan_updates")).status);
  EXPECT_EQ(outbox->size(), 3u);
  server.replyOnce("POST", kAgentPath + "/logs", Reply::code(400, "bad entry"));

  clock.advance(minutes(5));
  server.clearRequests();
  outbox->deliverPending(client, kAgent);
  EXPECT_THAT(received(), ElementsAre(HasSubstr(R"(logs {"command_id":"scan-1",)")));
  EXPECT_EQ(outbox->size(), 0u);
  EXPECT_THAT(
      logged.messages(),
      HasSubstr("⚠️ Dropped the logs report of command scan-1 (refused for good), and the "
                "2 later report(s) of that command with it: failed to report log: 400 Bad "
                "Request - bad entry\n"));
}

TEST_F(OutboxTest, ReportsLeftByAnEarlierRunKeepTheirOrderAndTheirTries) {
  server.replyOnce("POST", kAgentPath + "/logs", Reply::code(503));
  for (const char* id : {"c1", "c2", "c3"})
    (void)sender.sendLog(kAgent, logEntry(id));
  ASSERT_EQ(files().size(), 3u);
  server.clearRequests();
  reopen();
  EXPECT_EQ(outbox->size(), 3u);
  // A new report lines up behind those of the earlier run.
  clock.advance(minutes(5));
  ASSERT_TRUE(sender.sendLog(kAgent, logEntry("c4")).status);
  const auto requests = received();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_THAT(requests[i], HasSubstr("\"command_id\":\"c" + std::to_string(i + 1) + "\""));
  }
  EXPECT_TRUE(files().empty());

  // Two failed tries stand on disk: three more, then the report is dropped.
  server.reply("POST", kAgentPath + "/logs", Reply::code(502));
  (void)sender.sendLog(kAgent, logEntry("c5"));
  clock.advance(minutes(5));
  outbox->deliverPending(client, kAgent);
  reopen();
  EXPECT_EQ(deliverEveryMinute(minutes(9), "c5"), std::vector<int>{})
      << "tried before its wait was over";
  EXPECT_EQ(deliverEveryMinute(minutes(80), "c5"), (std::vector<int>{1, 21, 61}));
  EXPECT_THAT(logged.messages(), HasSubstr("⚠️ Dropped the logs report of command c5 (failed 5 "
                                           "times): failed to report log: 502 Bad Gateway - \n"));
  EXPECT_TRUE(files().empty());
}

// A wall clock put back a day must not hold a report back a day.
TEST_F(OutboxTest, AClockPutBackHoldsAReportBackAtMostSixHours) {
  server.replyOnce("POST", kAgentPath + "/logs", Reply::code(500));
  ASSERT_FALSE(sender.sendLog(kAgent, logEntry("c1")).status);
  clock.set(clock.now() - std::chrono::hours(24));
  // Further off than any wait could be: cut to the longest at the first look.
  EXPECT_EQ(deliverEveryMinute(minutes(7 * 60), "c1"), (std::vector<int>{1 + 6 * 60}));
}

TEST_F(OutboxTest, ReportsOfAnotherRegistrationAreDroppedNeverSent) {
  server.reply("POST", kAgentPath + "/logs", Reply::code(503));
  (void)sender.sendLog(kAgent, logEntry("c1"));
  (void)sender.sendLog(kAgent, logEntry("c2"));
  clock.advance(minutes(10));

  // Registered anew: with another server, or another agent at the same one.
  TestServer other;
  client::Client toOther{other.url(), "tok-b"};
  const ReportOwner newOwner{other.url(), kOtherAgent};
  reopen({}, &newOwner);
  outbox->deliverPending(toOther, kOtherAgent);
  EXPECT_EQ(other.requestCount(), 0u);
  EXPECT_EQ(outbox->size(), 0u);
  EXPECT_TRUE(files().empty());
  EXPECT_THAT(logged.messages(),
              HasSubstr("⚠️ Dropped 2 kept report(s) made for agent "
                        "6ba7b810-9dad-11d1-80b4-00c04fd430c8 at " +
                        server.url() +
                        ", another registration than this one: they are sent to no other\n"));

  (void)sender.sendLog(kAgent, logEntry("c3"));
  clock.advance(minutes(10));
  const size_t before = server.requestCount();
  outbox->deliverPending(client, kOtherAgent);
  EXPECT_EQ(server.requestCount(), before);
  EXPECT_EQ(outbox->size(), 0u);
}

// Plain bodies that an earlier version kept are taken over for the
// registration the agent starts with, written anew for it at once, and sent
// as they stand.
TEST_F(OutboxTest, PlainBodiesOfAnEarlierVersionAreTakenOverForThisRegistration) {
  const std::string dryRunLog = json::encode(logEntry("dry-7", "dry_run")).value();
  const std::string dependencies =
      R"({"package_name":"bar","package_type":"apt","dependencies":["x"],"update_id":"u"})";
  dir.write("state/outbox/00000000000000000003-logs.json", json::encode(logEntry("old-1")).value(),
            0600);
  dir.write("state/outbox/00000000000000000004-dependencies.json", dependencies, 0600);
  dir.write("state/outbox/00000000000000000005-logs.json", dryRunLog, 0600);
  const ScopedJournal journal;  // with each line's priority
  reopen();
  EXPECT_THAT(files(), ElementsAre("00000000000000000003-logs.kept",
                                   "00000000000000000004-dependencies.kept",
                                   "00000000000000000005-logs.kept"));
  EXPECT_THAT(logged.text(),
              HasSubstr("<6>📥 Took over 3 report(s) kept by an earlier version, for agent "
                        "6ba7b810-9dad-11d1-80b4-00c04fd430c8 at " +
                        server.url() + "\n"));

  // The dependency report belongs to the dry run whose entry followed it.
  server.replyOnce("POST", kAgentPath + "/dependencies", Reply::code(500));
  outbox->deliverPending(client, kAgent);
  EXPECT_THAT(received(), ElementsAre("logs " + json::encode(logEntry("old-1")).value(),
                                      "dependencies " + dependencies));
  clock.advance(minutes(5));
  outbox->deliverPending(client, kAgent);
  EXPECT_THAT(received(), ElementsAre(::testing::_, ::testing::_, "dependencies " + dependencies,
                                      "logs " + dryRunLog));
  EXPECT_TRUE(files().empty());

  // Taken over once, they are this registration's, whoever starts next.
  dir.write("state/outbox/00000000000000000009-logs.json", dryRunLog, 0600);
  reopen();
  const ReportOwner next{server.url(), kOtherAgent};
  reopen({}, &next);
  outbox->deliverPending(client, kOtherAgent);
  EXPECT_EQ(server.requestCount(), 4u);
  EXPECT_TRUE(files().empty());
}

TEST_F(OutboxTest, WhenFullTheOldestReportsAreDroppedWithTheirCommands) {
  server.reply("POST", kAgentPath + "/logs", Reply::code(503));
  reopen({.maxReports = 3, .maxBytes = 1 << 20});
  for (const char* id : {"c1", "c2", "c3", "c4"})
    (void)sender.sendLog(kAgent, logEntry(id));
  EXPECT_EQ(outbox->size(), 3u);
  EXPECT_THAT(files(),
              ElementsAre("00000000000000000002-logs.kept", "00000000000000000003-logs.kept",
                          "00000000000000000004-logs.kept"));
  EXPECT_THAT(logged.messages(),
              HasSubstr("⚠️ Dropped the logs report of command c1 (the outbox is full)\n"));

  // A report whose command lost an earlier report to the full outbox goes
  // nowhere: it would reach the server without the one it follows.
  const size_t before = server.requestCount();
  const ReportOutcome follower = sender.sendUpdates(kAgent, model::UpdateReport{.commandId = "c2"});
  ASSERT_FALSE(follower.status);
  EXPECT_EQ(follower.fate, Fate::lost);
  EXPECT_EQ(follower.status.error().message,
            "the updates report of command c2 dropped with an earlier report of its command from "
            "the full outbox");
  EXPECT_EQ(server.requestCount(), before);
  EXPECT_THAT(files(),
              ElementsAre("00000000000000000003-logs.kept", "00000000000000000004-logs.kept"));

  // One that could never fit is not kept, only sent, and said so after the
  // caller's line.
  reopen({.maxReports = 100, .maxBytes = 600});
  model::LogReport large = logEntry("c6");
  large.stdoutText = std::string(600, 'x');
  const ReportOutcome unkept = sender.sendLog(kAgent, large);
  EXPECT_FALSE(unkept.status);
  EXPECT_EQ(unkept.fate, Fate::lost);
  EXPECT_EQ(server.requestCount(), before + 1);
  EXPECT_THAT(logged.messages(), Not(HasSubstr("Could not keep")));
  unkept.logFailure("Failed to report the entry");
  EXPECT_THAT(logged.messages(),
              HasSubstr("Failed to report the entry\n⚠️ Could not keep a report for sending "
                        "again: a report of "));
}

TEST_F(OutboxTest, OpeningClearsWhatACrashLeftOrCannotBeReadAndIgnoresStrangers) {
  dir.write("state/outbox/.00000000000000000007-logs.kept.tmp-1a2b3c4d", "{\"comm");
  dir.write("state/outbox/notes.txt", "mine");
  dir.write("state/outbox/00000000000000000002-logs.kept", "{\"body\":", 0600);
  dir.write("state/outbox/00000000000000000003-logs.json",
            json::encode(logEntry("left-behind")).value(), 0600);
  reopen();
  EXPECT_EQ(outbox->size(), 1u);
  EXPECT_THAT(files(), ElementsAre("00000000000000000003-logs.kept", "notes.txt"));
  EXPECT_THAT(logged.messages(), HasSubstr("⚠️ Dropped a kept report that cannot be read: " +
                                           directory + "/00000000000000000002-logs.kept: "));
  // A crash between writing a taken-over report anew and removing its plain
  // body: the report is sent once.
  dir.write("state/outbox/00000000000000000003-logs.json",
            json::encode(logEntry("left-behind")).value(), 0600);
  reopen();
  outbox->deliverPending(client, kAgent);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("\"left-behind\"")));
  EXPECT_THAT(files(), ElementsAre("notes.txt"));
}

// A file no run of the agent could have left: its count is read within the
// bounds, so the report gets one last try.
TEST_F(OutboxTest, AKeptFileWithAnImpossibleCountGetsOneLastTry) {
  KeptReport report{.serverUrl = server.url(),
                    .agentId = kAgent,
                    .commandId = "c1",
                    .failedTries = std::numeric_limits<int64_t>::max(),
                    .body = json::encode(logEntry("c1")).value()};
  dir.write("state/outbox/00000000000000000004-logs.kept", json::encode(report).value(), 0600);
  server.replyOnce("POST", kAgentPath + "/logs", Reply::code(500));
  reopen();
  outbox->deliverPending(client, kAgent);
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(outbox->size(), 0u);
  EXPECT_THAT(logged.messages(), HasSubstr("⚠️ Dropped the logs report of command c1 (failed 5 "
                                           "times): failed to report log: 500 "));
}

TEST_F(OutboxTest, AReportThatCannotBeKeptIsSentDirectly) {
  std::filesystem::remove_all(directory);
  dir.write("state/outbox", "a file where the directory was");
  const ReportOutcome sent = sender.sendLog(kAgent, logEntry("c1"));
  ASSERT_TRUE(sent.status);
  EXPECT_EQ(sent.fate, Fate::sent);
  EXPECT_THAT(received(), ElementsAre(HasSubstr("\"c1\"")));
  EXPECT_THAT(logged.messages(),
              HasSubstr("⚠️ Could not keep a report for sending again: stat "));
}

TEST(OutboxOpen, FailsWhenItsDirectoryCannotBeMade) {
  TempDir dir;
  dir.write("state", "a file");
  FixedClock clock{Timestamp::fromUnix(1740824130)};
  const auto opened = Outbox::open(dir.file("state/outbox"), {"http://s", kAgent}, clock);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "mkdir " + dir.file("state") + ": not a directory");
}

}  // namespace
}  // namespace halvane::reports
