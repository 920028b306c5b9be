/*
 * Checks against a test server that a ReportSender sends straight to the server until an outbox is
 * set, and goes through the outbox afterwards. The fixture wires server, client and sender
 * together; the tests script the server's replies, send reports, and then judge both the returned
 * outcomes and the requests that arrived. The outbox test depends on order: the dependency report
 * must fail before the log entry that waits for it is sent, and the clock must move before
 * delivery is tried again.
 */
#include "reports/report_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/log.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace halvane::reports {
namespace {

using halvane::testing::FixedClock;
using halvane::testing::Reply;
using halvane::testing::TempDir;
using halvane::testing::TestServer;
using ::testing::HasSubstr;

const Uuid kAgent = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";

class ReportSenderTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the client needs the server's URL,
  // and the sender needs a client that outlives it.
  TestServer server;
  client::Client client{server.url(), "tok"};
  ReportSender sender{client};
  log::Capture logged;
};

// Without an outbox a report goes once: taken, or lost with the server's
// answer and nothing to tell of afterwards.
TEST_F(ReportSenderTest, WithoutAnOutboxAReportIsSentOrLost) {
  const struct {
    int status;
    Fate fate;
    const char* error;
  } cases[] = {
      {200, Fate::sent, ""},
      {503, Fate::lost, "failed to report log: 503 Service Unavailable - no"},
      {400, Fate::lost, "failed to report log: 400 Bad Request - no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.replyOnce("POST", kAgentPath + "/logs", Reply::code(c.status, "no"));
    const ReportOutcome sent = sender.sendLog(kAgent, {.commandId = "c1", .action = "scan"});
    EXPECT_EQ(sent.fate, c.fate);
    EXPECT_EQ(sent.status ? "" : sent.status.error().message, c.error);
    EXPECT_FALSE(sent.note);
  }
  // Two of the reports above were lost, and with no outbox none was kept, so this delivery must
  // add no request.
  const size_t before = server.requestCount();
  sender.deliverPending(kAgent);
  EXPECT_EQ(server.requestCount(), before);
  EXPECT_EQ(logged.messages(), "");
}

// The dependency report names no command; the dry run's command id goes with
// it into the outbox, so that the dry run's log entry waits behind it while
// another command's entry goes.
TEST_F(ReportSenderTest, ADependencyReportHoldsBackTheLogEntryOfItsDryRun) {
  TempDir dir;
  FixedClock clock{Timestamp::fromUnix(1740824130)};
  auto outbox = Outbox::open(dir.file("outbox"), {server.url(), kAgent}, clock);
  ASSERT_TRUE(outbox) << outbox.error().message;
  sender.keepIn(&*outbox);
  // Log entries would be accepted at once, so one that does not arrive was held back before the
  // server saw it.
  server.reply("POST", kAgentPath + "/logs", Reply::code(200));
  server.replyOnce("POST", kAgentPath + "/dependencies", Reply::code(500, "later"));

  const ReportOutcome dependencies =
      sender.sendDependencies(kAgent, {.packageName = "bar", .packageType = "apt"}, "dry-1");
  ASSERT_FALSE(dependencies.status);
  EXPECT_EQ(dependencies.fate, Fate::kept);
  ASSERT_TRUE(dependencies.note);
  EXPECT_THAT(dependencies.note->text,
              HasSubstr("📥 Kept the dependencies report of command dry-1 "));

  const ReportOutcome entry = sender.sendLog(kAgent, {.commandId = "dry-1", .action = "dry_run"});
  EXPECT_EQ(entry.fate, Fate::kept);
  EXPECT_EQ(entry.status ? "" : entry.status.error().message,
            "kept for sending again after: failed to report dependencies: 500 Internal Server "
            "Error - later");
  const ReportOutcome other = sender.sendLog(kAgent, {.commandId = "scan-2", .action = "scan"});
  EXPECT_EQ(other.fate, Fate::sent);
  // The two requests are the dependency report, answered with 500, and the entry of scan-2. The
  // outbox holds the dependency report and the entry of dry-1.
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(outbox->size(), 2u);

  // Moving the clock by hand lets the retry wait pass without sleeping. Delivery then adds
  // requests 2 and 3, counted from 0: the report first, the entry after it.
  clock.advance(kFirstRetryWait);
  server.reply("POST", kAgentPath + "/dependencies", Reply::code(200));
  sender.deliverPending(kAgent);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].path, kAgentPath + "/dependencies");
  EXPECT_EQ(requests[3].path, kAgentPath + "/logs");
  EXPECT_THAT(requests[3].body, HasSubstr(R"("command_id":"dry-1")"));
  EXPECT_EQ(outbox->size(), 0u);
}

}  // namespace
}  // namespace halvane::reports
