/*
 * Drives the service loop one pass at a time against a test server, with a fixed clock that the
 * loop's own sleeps move on, and checks the requests, waits and log lines that result. The fixture
 * holds the settings and hooks; the first call of loop() builds the loop from them, so a test
 * prepares its environment, runs passes and then reads what was recorded. Replies queued for one
 * request are used up before the standing ones, which lets a test script a series of passes. A
 * derived fixture adds a configuration file that changes hands while the loop runs.
 */
#include "service/agent_loop.h"

#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "cache/service_state.h"
#include "platform/os/file.h"
#include "platform/os/log.h"
#include "support/fixed_clock.h"
#include "support/journal_stream.h"
#include "support/stub_tools.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace halvane::service {
namespace {

using halvane::testing::FixedClock;
using halvane::testing::RecordedRequest;
using halvane::testing::Reply;
using halvane::testing::ScopedJournal;
using halvane::testing::TempDir;
using halvane::testing::TestServer;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

const Uuid kAgent = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// Built from kAgentPath, which must stay defined above it: within one source file these strings
// are initialized in the order of their definitions.
const std::string kCommands = kAgentPath + "/commands";

// Stands in for a package system the host lacks. The scanners below derive from it and override
// what they need. Its scan fails, so a scan that ignored isAvailable would show up as an error.
class NoScanner : public scanner::UpdateScanner {
 public:
  bool isAvailable() override { return false; }
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& /*warnings*/) override {
    return fail("not here");
  }
};

// A scanner during whose run the agent is asked to stop.
class StopDuringScan : public NoScanner {
 public:
  // The flag is held by reference and is the same one the test's stop hook reads, so it has to
  // outlive the passes the loop runs.
  explicit StopDuringScan(bool& stop) : stop_(stop) {}
  bool isAvailable() override {
    // Set while the scan command is already running: the commands after it are the first to see
    // the stop. Answering false then leaves the scan with nothing to list, and it still ends as a
    // success.
    stop_ = true;
    return false;
  }

 private:
  bool& stop_;
};

// Present but unable to list updates. The error text comes back in the scan's log line, as in "APT
// scan failed: exit status 100".
class FailingScanner : public NoScanner {
 public:
  bool isAvailable() override { return true; }
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& /*warnings*/) override {
    return fail("exit status 100");
  }
};

// A scanner with a fault that throws, as rpm's nameless "package is not
// installed" once made the DNF scanner throw.
class ThrowingScanner : public NoScanner {
 public:
  bool isAvailable() override { return true; }
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& /*warnings*/) override {
    // Leaves scan as an exception instead of a failed Result. The text is found again after
    // "internal error: " in the report of the command.
    throw std::length_error("basic_string::_M_create");
  }
};

// A scanner that finds one APT update.
class OneUpdateScanner : public NoScanner {
 public:
  bool isAvailable() override { return true; }
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& /*warnings*/) override {
    return std::vector<model::UpdateReportItem>{
        {.packageType = "apt", .packageName = "openssl", .availableVersion = "3.0.15"}};
  }
};

// The percentages agree with the amounts: 2 of 8 GB and 10 of 40 GB are both 25 percent. The CPU
// share is 0, and the check-in bodies expected below have no field for it.
system::LightweightMetrics sampleMetrics() {
  return system::LightweightMetrics{.cpuPercent = 0,
                                    .memoryPercent = 25,
                                    .memoryUsedGb = 2,
                                    .memoryTotalGb = 8,
                                    .diskUsedGb = 10,
                                    .diskTotalGb = 40,
                                    .diskPercent = 25,
                                    .uptime = "up 3 hours"};
}

// Drives the loop pass by pass: the sleeps move the fixed clock on. Every
// draw of the random source gives 7 (jitter 7 s, fractions 7 ms, a backoff
// 7 s above its base) unless a test says otherwise.
class AgentLoopTest : public ::testing::Test {
 protected:
  // The standing replies let a plain pass succeed: the system report and the logs are accepted and
  // the check-in brings no commands. A test replaces one with reply, or puts a single answer in
  // front of it with replyOnce.
  AgentLoopTest() {
    cfg.serverUrl = server.url();
    cfg.agentId = kAgent;
    cfg.token = "access-1";
    cfg.refreshToken = "refresh-1";
    cfg.checkInInterval = 300;
    server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
    server.reply("POST", kAgentPath + "/logs", Reply::code(200));
    server.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));
  }

  // Builds the loop at the first call and returns the same one afterwards. The paths, the reboot
  // setting and joinSleeps are copied into the environment at that moment, so a test must set them
  // before. The hooks, draw and the failure flags are read through `this` at each use and may
  // change between passes. The loop refers to cfg itself, so a new checkInInterval counts from the
  // next wait that is computed.
  AgentLoop& loop() {
    if (!loop_) {
      scanner::OwnedScanners scanners;
      // The scanner moves into the loop and leaves aptScanner empty: a loop built again after a
      // reset gets a NoScanner unless the test sets a new one.
      scanners.apt = aptScanner ? std::move(aptScanner) : std::make_unique<NoScanner>();
      scanners.dnf = std::make_unique<NoScanner>();
      LoopEnvironment env{.clock = &clock,
                          .sleep =
                              [this](milliseconds wait) {
                                // The wait is recorded and the clock moved before afterSleep runs,
                                // so the hook acts at the end of the sleep, with its time already
                                // passed.
                                sleeps.push_back(wait.count());
                                clock.advance(wait);
                                if (afterSleep) afterSleep();
                              },
                          .randomBetween =
                              [this](int64_t low, int64_t high) {
                                // Recorded before draw picks a value, so that a test can check the
                                // bounds the loop asked for as well as the waits that come out of
                                // them.
                                randomRanges.emplace_back(low, high);
                                return draw(low, high);
                              },
                          .metrics = [this]() -> Result<system::LightweightMetrics> {
                            // The order matters to the tests: onMetrics does not run in a pass
                            // whose metrics throw, but it does in one whose metrics merely fail.
                            if (metricsThrow) throw std::bad_alloc();
                            if (onMetrics) onMetrics();
                            if (metricsFail) return fail("no metrics");
                            return sampleMetrics();
                          },
                          .configPath = configPath,
                          .stateDirectory = stateDirectory,
                          .reboot = reboot,
                          .joinSleeps = joinSleeps,
                          .stopRequested = [this] { return stop(); },
                          .outboxDirectory = outboxDirectory};
      loop_.emplace(cfg, std::move(env), std::move(scanners));
    }
    return *loop_;
  }

  // Copies of the requests to one path, in the order they came, so that back() is the latest.
  // Leaving out the other paths lets a test index the check-ins without counting the system report
  // or the logs.
  std::vector<RecordedRequest> requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  TestServer server;
  TempDir dir;
  std::string configPath = dir.file("config.json");
  std::string stateDirectory;
  config::Config cfg;
  // Reads 11:15:30 in a zone one hour (3600 s) ahead of UTC; the times expected in the check-in
  // bodies are counted from here.
  FixedClock clock{Timestamp::fromUnix(1740824130, 0, 3600)};
  std::vector<int64_t> sleeps;  // in milliseconds
  Ranges randomRanges;
  // Clamped to high, so that the value stays inside a range of fewer than eight numbers. [0, 29]
  // and [0, 999] give 7, [300, 1200] gives 307.
  std::function<int64_t(int64_t, int64_t)> draw = [](int64_t low, int64_t high) {
    return std::min(low + 7, high);
  };
  bool metricsFail = false;
  bool metricsThrow = false;
  bool joinSleeps = false;
  std::optional<system::RebootPaths> reboot;
  // Asked at every step of a pass: whether the agent is stopping.
  std::function<bool()> stop = [] { return false; };
  std::function<void()> afterSleep;
  std::function<void()> onMetrics;  // just before each check-in
  std::string outboxDirectory;
  std::unique_ptr<scanner::UpdateScanner> aptScanner;
  log::Capture logged;
  // Declared last so that it is destroyed first: the loop refers to cfg, to the clock and, through
  // its lambdas, to other members of the fixture.
  std::optional<AgentLoop> loop_;
};

TEST_F(AgentLoopTest, BannerNamesVersionAgentServerAndInterval) {
  loop().logBanner();
  const std::string rule(66, '=');
  // The banner closes with an empty log line, hence the two line breaks at the end of the text.
  EXPECT_EQ(logged.messages(), "🚩 Halvane Agent v0.1.14 starting...\n" + rule +
                                   "\n📋 AGENT ID: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\n"
                                   "🌐 SERVER: " +
                                   server.url() + "\n⏱️  CHECK-IN INTERVAL: 300s\n" + rule +
                                   "\n💡 Tip: Use this Agent ID to identify this agent in the web "
                                   "UI\n\n");
}

// In a new loop lastSystemInfoUpdate_ is empty, which makes the system report due at once, and
// runPassSteps sends it ahead of the check-in.
TEST_F(AgentLoopTest, FirstPassSendsTheSystemReportBeforeTheCheckIn) {
  loop().runPass();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kAgentPath + "/system-info");
  EXPECT_EQ(requests[1].path, kCommands);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer access-1");
  // The sample's fields plus the agent's version. With neither a reboot check nor rapid polling
  // there is no metadata object at all.
  EXPECT_EQ(requests[1].body,
            R"({"memory_percent":25,"memory_used_gb":2,"memory_total_gb":8,"disk_used_gb":10,)"
            R"("disk_total_gb":40,"disk_percent":25,"uptime":"up 3 hours","version":"0.1.14"})");
  // The jitter's seconds, its fraction, the interval's fraction.
  EXPECT_EQ(randomRanges, (Ranges{{0, 29}, {0, 999}, {0, 999}}));
  // In milliseconds: 7 s of jitter and 7 ms, then the interval's 300 s and 7 ms.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007, 300'007}));
  EXPECT_EQ(logged.messages(),
            "Updating detailed system information...\n"
            "✓ System information updated\n"
            "Checking in with server... (Agent v0.1.14)\n"
            "Check-in successful - no new commands\n");
}

TEST_F(AgentLoopTest, RecordsSuccessfulCheckInsAndServerScansForStatus) {
  stateDirectory = dir.file("state");
  // A failed check-in must leave no state file: runPassSteps calls checkedIn() only once checkIn
  // has returned commands.
  server.replyOnce("GET", kCommands, Reply::code(500, "down"));
  loop().runPass();
  EXPECT_FALSE(readFileIfExists(stateDirectory + "/service_state.json").value());

  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"s1","type":"scan_updates"}]})"));
  loop().runPass();
  // The clock has moved on by the interval slept after the check-in and scan.
  const Timestamp checkedIn = clock.now() - milliseconds(300'007);
  auto state = cache::ServiceState::load(stateDirectory);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(state->lastCheckIn.sameInstant(checkedIn));
  EXPECT_TRUE(state->lastScanTime.sameInstant(checkedIn));
  // Neither scanner is available, so the scan ends well with nothing found and 0 is recorded.
  EXPECT_EQ(state->updateCount, 0);

  // A fresh loop starts from the file: its check-in keeps the last scan.
  loop_.reset();
  loop().runPass();
  state = cache::ServiceState::load(stateDirectory);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(state->lastCheckIn.sameInstant(clock.now() - milliseconds(300'007)));
  // This pass brought no scan command, so only the check-in time moves on.
  EXPECT_TRUE(state->lastScanTime.sameInstant(checkedIn));
}

TEST_F(AgentLoopTest, JoinedSleepsOweTheIntervalToTheNextPassesJitter) {
  joinSleeps = true;
  loop().runPass();
  // Nothing is owed from before, so only the jitter is slept; the 300,007 ms of the interval wait
  // in pendingSleep_.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007}));
  loop().runPass();
  // The 300,007 ms owed and 7,007 ms of new jitter, slept as one.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007, 307'014}));
  // The next pass has slept its debt by the time it computes a wait from this value. Taking the
  // debt resets pendingSleep_ to zero, and the early return for a wait of zero leaves it there, so
  // the pass after that sleeps its jitter alone.
  cfg.checkInInterval = 0;
  loop().runPass();  // still owes the 300 s of the pass before
  loop().runPass();  // owes nothing
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007, 307'014, 307'014, 7'007}));
  EXPECT_EQ(requestsTo(kCommands).size(), 4u);
}

// A failed report leaves lastSystemInfoUpdate_ unset, so the next pass tries again. The failure
// does not keep its pass from checking in, as the four check-ins counted at the end show.
TEST_F(AgentLoopTest, SystemReportIsRetriedUntilItSucceedsThenHourly) {
  server.replyOnce("POST", kAgentPath + "/system-info", Reply::code(500, "later"));
  loop().runPass();
  EXPECT_NE(logged.messages().find("Failed to report system info: failed to report system info: "
                                   "failed to report system info: 500 Internal Server Error - "
                                   "later\n"),
            std::string::npos)
      << logged.messages();
  loop().runPass();  // retried, and this time accepted
  loop().runPass();  // 307 s later: not due
  EXPECT_EQ(requestsTo(kAgentPath + "/system-info").size(), 2u);
  clock.advance(hours(1));
  loop().runPass();
  EXPECT_EQ(requestsTo(kAgentPath + "/system-info").size(), 3u);
  EXPECT_EQ(requestsTo(kCommands).size(), 4u);
}

TEST_F(AgentLoopTest, RapidPollingAddsMarkersAndShortensTheSleep) {
  cfg.rapidPollingEnabled = true;
  // 11:15:30 and 10 min 30 s make the 11:26:00 expected in the body.
  cfg.rapidPollingUntil = clock.now() + minutes(10) + seconds(30);
  loop().runPass();
  const auto checkIn = requestsTo(kCommands).back();
  const json::Value body = json::Value::parse(checkIn.body);
  EXPECT_EQ(body["metadata"]["rapid_polling_enabled"], true);
  EXPECT_EQ(body["metadata"]["rapid_polling_until"], "2025-03-01T11:26:00+01:00");
  // 10 min 23 s remain after the 7 s jitter: whole minutes only.
  EXPECT_EQ(body["metadata"]["rapid_polling_duration_minutes"].dump(), "10");
  // While the period lasts, 5 s take the place of the configured 300 s; the fraction comes on top
  // as it does for the longer waits.
  EXPECT_EQ(sleeps.back(), 5'007);
}

// The period is measured on the monotonic clock; the configuration keeps
// its wall-clock end.
TEST_F(AgentLoopTest, AWallClockStepNeitherStretchesNorCutsRapidPolling) {
  // The minutes sent with the latest check-in, or "none" when the body has no metadata, which here
  // means that collectMetrics found the period over.
  auto minutesLeft = [&] {
    const json::Value body = json::Value::parse(requestsTo(kCommands).back().body);
    return body.contains("metadata") ? body["metadata"]["rapid_polling_duration_minutes"].dump()
                                     : std::string("none");
  };
  cfg.rapidPollingEnabled = true;
  // The 59 spare seconds keep the count at 10 through three passes: about 10 min 52 s are left at
  // the first check-in and about 10 min 28 s at the third.
  cfg.rapidPollingUntil = clock.now() + minutes(10) + seconds(59);
  loop().runPass();
  EXPECT_EQ(minutesLeft(), "10");

  // The test rests on set moving the wall clock alone, while advance moves the monotonic clock as
  // well.
  clock.set(clock.now() - hours(24));  // set back a day
  loop().runPass();
  EXPECT_EQ(minutesLeft(), "10");
  EXPECT_EQ(sleeps.back(), 5'007);
  EXPECT_EQ(
      json::Value::parse(requestsTo(kCommands).back().body)["metadata"]["rapid_polling_until"],
      "2025-03-01T11:26:29+01:00");

  // The wall clock now stands a day ahead of where it would be without the two steps. A period
  // measured against it would be long over.
  clock.set(clock.now() + hours(48));  // and forward two
  loop().runPass();
  EXPECT_EQ(minutesLeft(), "10");

  clock.advance(minutes(11));  // now the eleven minutes are over
  loop().runPass();
  EXPECT_EQ(minutesLeft(), "none");
  EXPECT_FALSE(cfg.rapidPollingEnabled);
  EXPECT_EQ(sleeps.back(), 300'007);

  // A new period (a heartbeat command, say) is measured afresh.
  cfg.rapidPollingEnabled = true;
  // After 7 s of jitter 2 min 53 s are left, cut to 2 whole minutes. If the timer still held the
  // end of the old period, nothing would be left.
  cfg.rapidPollingUntil = clock.now() + minutes(3);
  loop().runPass();
  EXPECT_EQ(minutesLeft(), "2");
}

// The sleep after the first report, the added hour and the next jitter make a second report due,
// although the wall clock reads almost a day earlier. The step forward adds no monotonic time, so
// the third pass, about 307 s after that report, sends none.
TEST_F(AgentLoopTest, TheHourlyReportFollowsTheMonotonicClock) {
  loop().runPass();
  clock.set(clock.now() - hours(24));  // set back a day
  clock.advance(hours(1));
  loop().runPass();
  EXPECT_EQ(requestsTo(kAgentPath + "/system-info").size(), 2u);
  clock.set(clock.now() + hours(24));  // and forward again: not due
  loop().runPass();
  EXPECT_EQ(requestsTo(kAgentPath + "/system-info").size(), 2u);
}

// At the check-in 3 s less 7 s of jitter are left, so collectMetrics finds the period over and
// clears it itself. getCurrentPollingInterval then sees rapid polling switched off, returns the
// interval and never reaches its save. The next test takes the other way.
TEST_F(AgentLoopTest, AnExpiredPeriodIsClearedInMemoryWithoutASave) {
  cfg.rapidPollingEnabled = true;
  cfg.rapidPollingUntil = clock.now() + seconds(3);  // over once the jitter has passed
  loop().runPass();
  EXPECT_EQ(json::Value::parse(requestsTo(kCommands).back().body).count("metadata"), 0u);
  EXPECT_FALSE(cfg.rapidPollingEnabled);
  EXPECT_TRUE(cfg.rapidPollingUntil.isZero());
  EXPECT_EQ(sleeps.back(), 300'007);
  EXPECT_FALSE(readFileIfExists(configPath).value().has_value()) << "nothing saved";
}

// Without metrics, collectMetrics returns before it looks at rapid polling, so the flag is still
// set when the wait is computed. getCurrentPollingInterval then finds the time left below zero,
// clears the period and saves the change.
TEST_F(AgentLoopTest, WithoutMetricsTheCheckInHasNoBodyAndAnExpiredPeriodIsSaved) {
  metricsFail = true;
  cfg.rapidPollingEnabled = true;
  cfg.rapidPollingUntil = clock.now() + seconds(3);
  loop().runPass();
  const auto checkIn = requestsTo(kCommands).back();
  EXPECT_EQ(checkIn.body, "");
  EXPECT_FALSE(checkIn.headers.contains("Content-Type"));
  EXPECT_EQ(sleeps.back(), 300'007);
  EXPECT_FALSE(cfg.rapidPollingEnabled);
  const auto saved = config::Config::load(configPath).value();
  EXPECT_FALSE(saved.rapidPollingEnabled);
  EXPECT_TRUE(saved.rapidPollingUntil.isZero());
  // No file existed before, so the save has to write the rest of the record too and not just the
  // two rapid polling fields.
  EXPECT_EQ(saved.token, "access-1");
}

TEST_F(AgentLoopTest, WhileARebootIsNeededEveryCheckInSaysSo) {
  TempDir run;
  reboot = system::RebootPaths{.runDirectory = run.path()};
  // A standing reply, so the heartbeat's own immediate check-in receives the command as well. The
  // count of three further down shows that it does not act on it; otherwise more check-ins would
  // follow.
  server.reply("GET", kCommands,
               Reply::json(200, R"({"commands":[{"id":"h","type":"enable_heartbeat"}]})"));
  loop().runPass();
  // No reboot needed: the body is the one without the check.
  EXPECT_EQ(json::Value::parse(requestsTo(kCommands)[0].body).count("metadata"), 0u);

  // Written after the first pass: the marker has to be looked for again at a later check-in, not
  // once when the loop is built.
  run.write("reboot-required", "*** System restart required ***\n");
  run.write("reboot-required.pkgs", "libc6\nlinux-image-6.1.0-18-amd64\n");
  server.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));
  loop().runPass();
  const auto checkIns = requestsTo(kCommands);
  ASSERT_EQ(checkIns.size(), 3u);  // the first, the heartbeat's immediate one, this one
  const json::Value body = json::Value::parse(checkIns[2].body);
  EXPECT_EQ(body["metadata"]["reboot_required"], true);
  EXPECT_EQ(body["metadata"]["reboot_required_packages"],
            json::Value::array({"libc6", "linux-image-6.1.0-18-amd64"}));
  // Rapid polling (from the heartbeat) keeps its markers beside them.
  EXPECT_EQ(body["metadata"]["rapid_polling_enabled"], true);
  // Three rapid polling markers, reboot_required and the package list. Setting the metadata anew
  // for the reboot state, instead of adding to it, would leave only two.
  EXPECT_EQ(body["metadata"].size(), 5u);
}

TEST_F(AgentLoopTest, TheHeartbeatsImmediateCheckInSaysSoToo) {
  TempDir run;
  // An empty file is enough, because its presence is what counts. There is no package list beside
  // it, and so no package key in either body.
  run.write("reboot-required", "");
  reboot = system::RebootPaths{.runDirectory = run.path()};
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"h","type":"disable_heartbeat"}]})"));
  loop().runPass();
  const auto checkIns = requestsTo(kCommands);
  ASSERT_EQ(checkIns.size(), 2u);
  EXPECT_EQ(checkIns[0].body,
            R"({"memory_percent":25,"memory_used_gb":2,"memory_total_gb":8,"disk_used_gb":10,)"
            R"("disk_total_gb":40,"disk_percent":25,"uptime":"up 3 hours","version":"0.1.14",)"
            R"("metadata":{"reboot_required":true}})");
  // The second check-in is made by the command's handler and not by the loop. It reaches the same
  // reboot monitor through HeartbeatContext and so repeats the mark beside its own rapid polling
  // fields.
  const json::Value immediate = json::Value::parse(checkIns[1].body);
  EXPECT_EQ(
      immediate["metadata"],
      json::Value::parse(
          R"({"rapid_polling_enabled":false,"rapid_polling_until":"","reboot_required":true})"));
}

// On an RPM host the tool is asked once, and again after an install.
TEST_F(AgentLoopTest, AnInstallMakesTheRebootCheckLookAgain) {
  // Hiding the other tools keeps those of the test host from deciding the outcome. With an rpm
  // stub present the check asks needs-restarting, whose exit status 0 means that no reboot is
  // needed.
  halvane::testing::StubTools tools(halvane::testing::StubTools::OtherTools::hide);
  tools.add("rpm");
  tools.add("needs-restarting", "exit 0");
  TempDir run;
  reboot = system::RebootPaths{.runDirectory = run.path(), .kernelRelease = run.file("none")};
  auto asked = [&] {
    size_t n = 0;
    for (const auto& call : tools.callLines())
      n += call == "needs-restarting -r";
    return n;
  };
  loop().runPass();
  loop().runPass();
  // Two passes but one call: the answer is kept from one check-in to the next.
  EXPECT_EQ(asked(), 1u);
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"i","type":"install_updates"}]})"));
  // This pass collects its metrics before the command runs, so the tool is asked again only in the
  // pass after it. runCommand calls packagesChanged once the install has been dispatched, whatever
  // came of it.
  loop().runPass();
  loop().runPass();
  EXPECT_EQ(asked(), 2u);
}

// The overload without a timer measures from the moment of the call, so each row stands by itself.
// With exactly zero time left the configured interval is returned but nothing is cleared or saved,
// since only a negative rest counts as expired. Intervals of 0 and -5 come back unchanged; it is
// sleepPollingInterval that turns them into no sleep.
TEST_F(AgentLoopTest, PollingIntervalInEachState) {
  const Timestamp now = clock.now();
  const struct {
    bool enabled;
    Duration untilFromNow;
    int64_t interval;
    int64_t expected;
    bool clearsAndSaves;
  } cases[] = {
      {false, seconds(0), 300, 300, false}, {true, minutes(2), 300, 5, false},
      {true, -seconds(1), 300, 300, true},  {true, seconds(0), 60, 60, false},
      {false, seconds(0), 0, 0, false},     {false, seconds(0), -5, -5, false},
  };
  for (const auto& c : cases) {
    // A copy, because an expired row clears the flag and the end time in the configuration it is
    // given.
    config::Config state = cfg;
    state.checkInInterval = c.interval;
    state.rapidPollingEnabled = c.enabled;
    state.rapidPollingUntil = now + c.untilFromNow;
    // The file saved by the expired row would otherwise pass for a save made by the rows after it.
    std::filesystem::remove(configPath);
    EXPECT_EQ(getCurrentPollingInterval(state, clock, configPath), c.expected);
    // A row that starts with rapid polling off has cleared nothing, hence the second condition.
    EXPECT_EQ(!state.rapidPollingEnabled && c.enabled, c.clearsAndSaves);
    EXPECT_EQ(readFileIfExists(configPath).value().has_value(), c.clearsAndSaves);
  }
}

// sleepPollingInterval returns before it draws a fraction when the wait is zero, so the pass
// sleeps once.
TEST_F(AgentLoopTest, ZeroIntervalWaitsOnlyTheJitter) {
  cfg.checkInInterval = 0;
  loop().runPass();
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007}));
}

TEST_F(AgentLoopTest, RefusedTokenIsRenewedAndTheCheckInRetriedWithIt) {
  // The first check-in takes this 401, the renewal puts the new token into the configuration, and
  // the retry within the same pass takes the next queued reply.
  server.replyOnce("GET", kCommands, Reply::code(401, "expired"));
  server.reply("POST", "/api/v1/agents/renew", Reply::json(200, R"({"token":"access-2"})"));
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"c1","type":"disable_heartbeat"}]})"));
  loop().runPass();

  const auto checkIns = requestsTo(kCommands);
  // At least two, because the heartbeat's handler makes a check-in of its own after these.
  ASSERT_GE(checkIns.size(), 2u);
  EXPECT_EQ(checkIns[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(checkIns[1].header("Authorization"), "Bearer access-2");
  // The command was handled with the renewed client.
  const auto logs = requestsTo(kAgentPath + "/logs");
  ASSERT_EQ(logs.size(), 1u);
  // checkIn assigns the renewed client to apiClient_ in place, so the report sender, which was
  // built on that member, uses the new token without being built again.
  EXPECT_EQ(logs[0].header("Authorization"), "Bearer access-2");
  EXPECT_EQ(loop().apiClient().getToken(), "access-2");
  EXPECT_EQ(config::Config::load(configPath).value().token, "access-2");
  EXPECT_NE(logged.messages().find("🔄 Retrying check-in with renewed token...\n"
                                   "Check-in successful - received 1 command(s)\n"
                                   "Processing command: disable_heartbeat (c1)\n"),
            std::string::npos)
      << logged.messages();
}

TEST_F(AgentLoopTest, RenewedButStillRefusedEndsThePassWithTheNewClient) {
  // The refusal stands for the retry too. checkIn renews once in a pass and then gives up, but it
  // keeps the new client, so the next pass starts with access-2.
  server.reply("GET", kCommands, Reply::code(401, "still no"));
  server.reply("POST", "/api/v1/agents/renew", Reply::json(200, R"({"token":"access-2"})"));
  loop().runPass();
  EXPECT_NE(logged.messages().find("Check-in unsuccessful even after token renewal: failed to get "
                                   "commands: 401 Unauthorized - still no\n"),
            std::string::npos);
  EXPECT_EQ(loop().apiClient().getToken(), "access-2");
  EXPECT_EQ(sleeps.back(), 300'007);
}

TEST_F(AgentLoopTest, FailedRenewalAndOtherFailuresAreLoggedAndWaitedOut) {
  server.reply("GET", kCommands, Reply::code(401, "expired"));
  server.reply("POST", "/api/v1/agents/renew", Reply::code(401, "refresh expired"));
  loop().runPass();
  EXPECT_NE(logged.messages().find("Check-in unsuccessful and token renewal failed: refresh token "
                                   "renewal failed: token renewal failed: 401 Unauthorized - "
                                   "refresh expired - please re-register agent\n"),
            std::string::npos)
      << logged.messages();
  // The client is replaced only when the renewal succeeds, so a refused refresh token leaves the
  // old one in use.
  EXPECT_EQ(loop().apiClient().getToken(), "access-1");

  server.reply("GET", kCommands, Reply::code(503, "maintenance"));
  loop().runPass();
  EXPECT_NE(logged.messages().find("Check-in unsuccessful: failed to get commands: 503 Service "
                                   "Unavailable - maintenance\n"),
            std::string::npos);
  EXPECT_EQ(requestsTo("/api/v1/agents/renew").size(), 1u) << "no renewal without a 401";
  // A refused token is no reason to wait longer; a server that is down is.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007, 300'007, 7'007, 307'007}));
  EXPECT_NE(logged.messages().find("⏳ 1 failed check-in in a row: next check-in in 307s\n"),
            std::string::npos);
}

TEST_F(AgentLoopTest, ABusyServerIsLeftAloneAsLongAsItAsksThenTheIntervalReturns) {
  server.replyOnce("GET", kCommands, Reply::code(429).header("Retry-After", "3600"));
  server.replyOnce("GET", kCommands, Reply::code(503));
  server.replyOnce("GET", kCommands, Reply::code(503));
  for (int pass = 0; pass < 4; ++pass)
    loop().runPass();
  // The jitter, then the wait the server asked for, then growing ones (the
  // 429 was the first failure in a row) until a check-in goes through.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007, 3'600'007, 7'007, 307'007, 7'007, 307'007, 7'007,
                                          300'007}));
  // Each pass: the jitter and its fraction, the backoff's window when backing
  // off without Retry-After (capped at five intervals), the wait's fraction.
  EXPECT_EQ(randomRanges, (Ranges{{0, 29},
                                  {0, 999},
                                  {0, 999},
                                  {0, 29},
                                  {0, 999},
                                  {300, 1200},
                                  {0, 999},
                                  {0, 29},
                                  {0, 999},
                                  {300, 1500},
                                  {0, 999},
                                  {0, 29},
                                  {0, 999},
                                  {0, 999}}));
  const std::string log = logged.messages();
  EXPECT_NE(log.find("Check-in unsuccessful: failed to get commands: 429 Too Many Requests - \n"
                     "⏳ The server answered 429 and asked to retry after 3600s: next check-in in "
                     "3600s\n"),
            std::string::npos)
      << log;
}

// A renewal endpoint that is down or shedding load is paced like the check-in
// endpoint: its failures count in the same row, its Retry-After is obeyed, and
// only a refused refresh token asks for a new registration.
TEST_F(AgentLoopTest, AFailedRenewalBacksOffAsAFailedCheckInWould) {
  const std::string renew = "/api/v1/agents/renew";
  // The first pass fails at the check-in itself. The next three get a 401 there and go on to the
  // renewal, which answers 503, then 503 with Retry-After, and at last 200. The retry after that
  // renewal meets the fixture's standing reply.
  server.replyOnce("GET", kCommands, Reply::code(503, "down"));
  for (int i = 0; i < 3; ++i)
    server.replyOnce("GET", kCommands, Reply::code(401, "expired"));
  server.replyOnce("POST", renew, Reply::code(503, "busy"));
  server.replyOnce("POST", renew, Reply::code(503, "busy").header("Retry-After", "600"));
  server.replyOnce("POST", renew, Reply::json(200, R"({"token":"access-2"})"));
  for (int pass = 0; pass < 4; ++pass)
    loop().runPass();

  // The second failure in a row (a renewal) waits in [300, 1200], the third
  // what its Retry-After asked; the renewal that went through ends it.
  EXPECT_EQ(sleeps,
            (std::vector<int64_t>{7'007, 307'007, 7'007, 307'007, 7'007, 600'007, 7'007, 300'007}));
  EXPECT_EQ(requestsTo(renew).size(), 3u);
  // One check-in in each of the first three passes, and two in the fourth with its retry.
  EXPECT_EQ(requestsTo(kCommands).size(), 5u);
  EXPECT_EQ(loop().apiClient().getToken(), "access-2");
  const std::string log = logged.messages();
  EXPECT_NE(log.find("❌ Refresh token renewal failed: token renewal failed: 503 Service "
                     "Unavailable - busy\n"
                     "Check-in unsuccessful and token renewal failed: refresh token renewal "
                     "failed: token renewal failed: 503 Service Unavailable - busy\n"
                     "⏳ token renewal failed: 503; next attempt in 307s\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("⏳ token renewal failed: 503 (retry after 600s); next attempt in 600s\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("re-regist"), std::string::npos) << log;
}

// Whole seconds are what the loop decides and logs; the fraction on top comes
// from the random source, for every kind of wait.
TEST_F(AgentLoopTest, EveryWaitCarriesAFractionOfASecondFromTheRandomSource) {
  // Fractions get their highest value and whole seconds their lowest. Even the largest fraction
  // keeps a wait below the next full second: 300 s become 300,999 ms.
  draw = [](int64_t low, int64_t high) { return high == 999 ? 999 : low; };
  const struct {
    const char* name;
    Reply reply;
    int64_t wait;        // after the check-in, in milliseconds
    std::string logged;  // the end of the backoff's line; empty: none
  } cases[] = {
      {"interval", Reply::json(200, R"({"commands":[]})"), 300'999, ""},
      {"retry-after", Reply::code(503).header("Retry-After", "600"), 600'999,
       "next check-in in 600s\n"},
      {"backoff", Reply::code(500), 300'999, "next check-in in 300s\n"},
  };
  // One loop serves the three rows, so their failures add up and the 500 is the second in a row.
  // Its window still begins at 300 s, which is the end this draw takes.
  for (const auto& c : cases) {
    server.replyOnce("GET", kCommands, c.reply);
    // The records live as long as the fixture; without clearing them the comparisons below would
    // see the waits and draws of the rows before.
    sleeps.clear();
    randomRanges.clear();
    log::Capture pass;
    loop().runPass();
    // The jitter (here 0 s) has its fraction too.
    EXPECT_EQ(sleeps, (std::vector<int64_t>{999, c.wait})) << c.name;
    // The fraction is the last draw of a pass, whichever way the whole seconds before it were
    // found.
    EXPECT_EQ(randomRanges.back(), (std::pair<int64_t, int64_t>{0, 999})) << c.name;
    const std::string log = pass.messages();
    if (c.logged.empty()) {
      EXPECT_EQ(log.find("⏳"), std::string::npos) << c.name << "\n" << log;
    } else {
      // The whole seconds are logged without the fraction, and the backoff's line is the last one
      // of a failed pass.
      EXPECT_TRUE(log.ends_with(c.logged)) << c.name << "\n" << log;
    }
  }
}

// In the journal each line carries its priority: errors, warnings and the
// rest, "[Heartbeat] " lines included.
TEST_F(AgentLoopTest, EachLineCarriesItsPriorityInTheJournal) {
  // While this is in place the captured lines begin with their priority, numbered as in syslog: 3
  // for an error, 4 for a warning, 6 for information.
  const ScopedJournal journal;
  // Set before logBanner, since the loop() call there builds the loop and takes the scanner over.
  // Its failure supplies the error lines of the scan.
  aptScanner = std::make_unique<FailingScanner>();
  loop().logBanner();
  // Four passes make up the list below: a refused renewal, a wait the server asked for, a wait of
  // the loop's own backoff, and five commands. They span about 1,235 s, so the hourly system
  // report appears once.
  server.replyOnce("GET", kCommands, Reply::code(401, "expired"));
  server.reply("POST", "/api/v1/agents/renew", Reply::code(401, "refresh expired"));
  loop().runPass();
  server.replyOnce("GET", kCommands, Reply::code(503, "busy").header("Retry-After", "600"));
  loop().runPass();
  server.replyOnce("GET", kCommands, Reply::code(500, "down"));
  loop().runPass();
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[)"
                                    R"({"id":"1","type":"install_updates","params":{}},)"
                                    R"({"id":"2","type":"scan_updates"},)"
                                    R"({"id":"3","type":"collect_specs"},)"
                                    R"({"id":"4","type":"reboot"},)"
                                    R"({"id":"5","type":"disable_heartbeat"}]})"));
  loop().runPass();
  const std::string rule(66, '=');
  // Of the two waiting lines, the one for a wait the server asked for is information, while the
  // one for a second failure in a row is an error.
  const std::string lines[] = {
      "<6>🚩 Halvane Agent v0.1.14 starting...",
      "<6>" + rule,
      "<6>📋 AGENT ID: 6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "<6>🌐 SERVER: " + server.url(),
      "<6>⏱️  CHECK-IN INTERVAL: 300s",
      "<6>" + rule,
      "<6>💡 Tip: Use this Agent ID to identify this agent in the web UI",
      "<6>",
      "<6>Updating detailed system information...",
      "<6>✓ System information updated",
      "<6>Checking in with server... (Agent v0.1.14)",
      "<6>🔄 Access token expired - attempting renewal with refresh token...",
      "<3>❌ Refresh token renewal failed: token renewal failed: 401 Unauthorized - refresh "
      "expired",
      "<6>💡 Refresh token may be expired (>90 days) - re-registration required",
      "<3>Check-in unsuccessful and token renewal failed: refresh token renewal failed: token "
      "renewal failed: 401 Unauthorized - refresh expired - please re-register agent",
      "<6>Checking in with server... (Agent v0.1.14)",
      "<3>Check-in unsuccessful: failed to get commands: 503 Service Unavailable - busy",
      "<6>⏳ The server answered 503 and asked to retry after 600s: next check-in in 600s",
      "<6>Checking in with server... (Agent v0.1.14)",
      "<3>Check-in unsuccessful: failed to get commands: 500 Internal Server Error - down",
      "<3>⏳ 2 failed check-ins in a row: next check-in in 307s",
      "<6>Checking in with server... (Agent v0.1.14)",
      "<6>Check-in successful - received 5 command(s)",
      "<6>Processing command: install_updates (1)",
      "<6>Installing updates...",
      "<3>Error installing updates: package_type parameter is required",
      "<6>Processing command: scan_updates (2)",
      "<6>Scanning for updates...",
      "<6>  - Scanning APT packages...",
      "<3>    APT scan failed: exit status 100",
      "<6>✓ No updates found",
      "<3>Error scanning updates: all scanners failed: APT scan failed: exit status 100",
      "<6>Processing command: collect_specs (3)",
      "<6>Spec collection not yet implemented",
      "<6>Processing command: reboot (4)",
      "<4>Unknown command type: reboot",
      "<6>Processing command: disable_heartbeat (5)",
      "<6>[Heartbeat] Disabling rapid polling",
      "<6>[Heartbeat] Sending immediate check-in to update status",
      "<6>[Heartbeat] Immediate check-in sent successfully",
      "<6>[Heartbeat] Rapid polling disabled successfully",
  };
  std::string expected;
  for (const std::string& line : lines)
    expected += line + "\n";
  // The whole text is compared, so a line that is added, dropped, moved or given another priority
  // in one of these passes fails the test.
  EXPECT_EQ(logged.text(), expected);
}

TEST_F(AgentLoopTest, CommandsRunInOrderWhateverEachOutcome) {
  // Type names are compared with their case, so SCAN_UPDATES is as unknown as reboot. An unknown
  // type is logged and passed over, and neither it nor the failed install keeps the later commands
  // from running.
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[)"
                                    R"({"id":"1","type":"install_updates","params":{}},)"
                                    R"({"id":"2","type":"SCAN_UPDATES"},)"
                                    R"({"id":"3","type":"collect_specs"},)"
                                    R"({"id":"4","type":"reboot"},)"
                                    R"({"id":"5","type":"disable_heartbeat"}]})"));
  loop().runPass();
  const std::string log = logged.messages();
  EXPECT_NE(log.find("Check-in successful - received 5 command(s)\n"
                     "Processing command: install_updates (1)\n"
                     "Installing updates...\n"
                     "Error installing updates: package_type parameter is required\n"
                     "Processing command: SCAN_UPDATES (2)\n"
                     "Unknown command type: SCAN_UPDATES\n"
                     "Processing command: collect_specs (3)\n"
                     "Spec collection not yet implemented\n"
                     "Processing command: reboot (4)\n"
                     "Unknown command type: reboot\n"
                     "Processing command: disable_heartbeat (5)\n"
                     "[Heartbeat] Disabling rapid polling\n"),
            std::string::npos)
      << log;
  // Only the heartbeat reported anything.
  const auto logs = requestsTo(kAgentPath + "/logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].body.find(R"("command_id":"5","action":"disable_heartbeat")"),
            std::string::npos);
}

// A handler's fault fails its own command: the server hears so, and the
// commands after it run.
TEST_F(AgentLoopTest, ACommandWhoseHandlerThrowsIsReportedFailedAndTheNextRuns) {
  aptScanner = std::make_unique<ThrowingScanner>();
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[)"
                                    R"({"id":"1","type":"scan_updates"},)"
                                    R"({"id":"2","type":"disable_heartbeat"}]})"));
  loop().runPass();

  const auto logs = requestsTo(kAgentPath + "/logs");
  // Two reports show that the exception was caught around the single command. Had it reached
  // runPass, the pass would have ended before command 2.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].body,
            R"({"command_id":"1","action":"scan_updates","result":"failed","stdout":"",)"
            R"("stderr":"internal error: basic_string::_M_create","exit_code":1,)"
            R"("duration_seconds":0})");
  EXPECT_NE(logs[1].body.find(R"("command_id":"2","action":"disable_heartbeat")"),
            std::string::npos);
  const std::string log = logged.messages();
  EXPECT_NE(log.find("Processing command: scan_updates (1)\n"
                     "Scanning for updates...\n"
                     "  - Scanning APT packages...\n"
                     "Error scanning updates: internal error: basic_string::_M_create\n"
                     "Processing command: disable_heartbeat (2)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007, 300'007}));
}

// A fault outside the commands ends its pass after the usual wait; the next
// pass checks in as ever.
TEST_F(AgentLoopTest, APassThatThrowsIsLoggedAndTheNextPassChecksIn) {
  metricsThrow = true;
  loop().runPass();
  // The system report has already gone out in this pass; the fault comes after it, at the metrics,
  // and before the check-in request.
  EXPECT_EQ(requestsTo(kCommands).size(), 0u);
  // What follows "internal error: " is the text of the exception's what().
  EXPECT_NE(logged.messages().find("Check-in pass failed: internal error: std::bad_alloc\n"),
            std::string::npos)
      << logged.messages();
  // The second sleep comes from the catch block in runPass. Without it, a fault that lasts would
  // have the loop start pass after pass with only the jitter between them.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007, 300'007}));

  metricsThrow = false;
  loop().runPass();
  EXPECT_EQ(requestsTo(kCommands).size(), 1u);
  EXPECT_TRUE(logged.messages().ends_with("Check-in successful - no new commands\n"))
      << logged.messages();
}

// The registration an operator made behind the running loop's back (an
// older -register, an edited file): the loop's own record is stale now.
class SupersededLoopTest : public AgentLoopTest {
 protected:
  SupersededLoopTest() {
    // The loop's own registration has to be in the file first, so that there is one to be
    // replaced. EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the
    // function they stand in and cannot be used in a constructor.
    EXPECT_TRUE(cfg.save(configPath));
    other.serverUrl = "http://b.example";
    other.agentId = Uuid::parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee").value();
    other.token = "b-access";
    other.refreshToken = "b-refresh";
    other.checkInInterval = 600;
  }
  // Saves a complete record over the loop's own: server, agent ID and tokens differ, and so does
  // the interval.
  void registerElsewhere() { ASSERT_TRUE(other.save(configPath)); }

  config::Config other;
  // Uses configPath, a member of the base fixture and therefore ready before this one is
  // initialized.
  const std::string stopLine =
      "❌ Stopping: " + configPath +
      " holds another registration now (agent aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee at "
      "http://b.example); start the agent again to run with it\n";
};

TEST_F(SupersededLoopTest, ChangedWhileItSleptTheLoopStopsBeforeAnyRequest) {
  // The change lands at the end of the jitter sleep, just before registrationStillOwn reads the
  // file. The pass then ends ahead of the system report, so the old identity sends nothing more.
  afterSleep = [&] { registerElsewhere(); };
  loop().runPass();
  EXPECT_TRUE(loop().superseded());
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(config::Config::load(configPath).value().agentId, other.agentId);
  EXPECT_EQ(logged.messages(), stopLine);
}

// The attack: the loop runs against server A, the operator registers with B,
// and A's next answer asks for a heartbeat. The loop used to save its whole
// stale record then, putting A's identity back.
TEST_F(SupersededLoopTest, ChangedDuringTheCheckInTheOldServersCommandsWriteNothing) {
  // The metrics are collected after the pass has checked the registration and before the request
  // goes out. This check-in is therefore still made with the old identity, and its commands do
  // arrive.
  onMetrics = [&] { registerElsewhere(); };
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[)"
                                    R"({"id":"h1","type":"enable_heartbeat"},)"
                                    R"({"id":"s1","type":"scan_updates"}]})"));
  loop().runPass();

  EXPECT_TRUE(loop().superseded());
  // The heartbeat command does start, because the file is read again only after a command. What
  // keeps the new registration intact is the save itself, which refuses to write once the file
  // holds another one.
  const config::Config stored = config::Config::load(configPath).value();
  EXPECT_EQ(stored.serverUrl, "http://b.example");
  EXPECT_EQ(stored.agentId, other.agentId);
  EXPECT_EQ(stored.token, "b-access");
  EXPECT_FALSE(stored.rapidPollingEnabled);
  const std::string log = logged.messages();
  EXPECT_NE(
      log.find("[Heartbeat] Warning: Failed to save config: failed to write config: " + configPath +
               " holds another registration now (agent "
               "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee at http://b.example)\n"),
      std::string::npos)
      << log;
  // The check that follows the heartbeat finds the change. The loop over the commands then breaks
  // off at s1, which is neither run nor reported as not run.
  EXPECT_TRUE(log.ends_with(stopLine)) << log;
  EXPECT_EQ(log.find("scan_updates"), std::string::npos) << "the old server's scan ran";
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007})) << "no polling sleep once stopping";
}

TEST_F(SupersededLoopTest, ItsOwnRegistrationKeepsWhatOthersChangedInTheFile) {
  // The same registration, with an interval an operator set by hand.
  config::Config edited = cfg;
  // The loop's own record still says 300, so the 60 expected at the end can only have survived in
  // the file: the heartbeat's save must leave alone the settings it did not change.
  edited.checkInInterval = 60;
  bool editedOnce = false;  // before the check-in, not the heartbeat's own one
  onMetrics = [&] {
    // The heartbeat's check-in asks for the metrics again. Saving `edited` a second time could
    // switch rapid polling off again in the file after the heartbeat had switched it on.
    if (!std::exchange(editedOnce, true)) {
      ASSERT_TRUE(edited.save(configPath));
    }
  };
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"h1","type":"enable_heartbeat"}]})"));
  loop().runPass();
  EXPECT_FALSE(loop().superseded());
  const config::Config stored = config::Config::load(configPath).value();
  EXPECT_TRUE(stored.rapidPollingEnabled);
  EXPECT_EQ(stored.checkInInterval, 60);
}

TEST_F(AgentLoopTest, AStopDuringTheJitterEndsThePassBeforeAnyRequest) {
  bool stopping = false;
  stop = [&] { return stopping; };
  // Raised at the end of the jitter sleep. The stop is the first thing asked about after it, so
  // not even the log line that opens the system report appears.
  afterSleep = [&] { stopping = true; };
  loop().runPass();
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007}));
  EXPECT_EQ(logged.messages(), "");
}

// The server has handed the commands out: each it waits a result for gets
// one, so none stays delivered without a result for ever.
TEST_F(AgentLoopTest, CommandsNotStartedBeforeAStopAreReportedAsNotRun) {
  bool stopping = false;
  stop = [&] { return stopping; };
  aptScanner = std::make_unique<StopDuringScan>(stopping);
  server.reply("POST", kAgentPath + "/updates", Reply::code(200));
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[)"
                                    R"({"id":"1","type":"scan_updates"},)"
                                    R"({"id":"2","type":"install_updates"},)"
                                    R"({"id":"3","type":"collect_specs"}]})"));
  loop().runPass();

  const auto logs = requestsTo(kAgentPath + "/logs");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_NE(logs[0].body.find(R"("command_id":"1","action":"scan_updates","result":"success")"),
            std::string::npos)
      << "the running scan finished and reported";
  // reportNotRun answers with a failure and exit code 1, and its stderr text lets the server tell
  // this from a command that ran and failed.
  EXPECT_EQ(logs[1].body,
            R"({"command_id":"2","action":"install_updates","result":"failed","stdout":"",)"
            R"("stderr":"not run: the agent stopped before the command started","exit_code":1,)"
            R"("duration_seconds":0})");
  const std::string log = logged.messages();
  EXPECT_NE(log.find("Processing command: scan_updates (1)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Not running command: install_updates (2) - the agent is stopping\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("(3)"), std::string::npos) << "a type without a handler reports nothing";
  EXPECT_EQ(sleeps, (std::vector<int64_t>{7'007})) << "no polling sleep once stopping";
}

TEST_F(AgentLoopTest, ReportsKeptFromEarlierAttemptsGoOutOnceTheServerAnswersAgain) {
  // Set before the first loop() call, because the AgentLoop constructor is what opens the outbox.
  outboxDirectory = dir.file("outbox");
  server.reply("POST", kAgentPath + "/logs", Reply::code(503, "busy"));
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"c1","type":"disable_heartbeat"}]})"));
  loop().runPass();
  ASSERT_EQ(requestsTo(kAgentPath + "/logs").size(), 1u);
  // A 503 may pass, so the refused report stays behind as one file in the outbox.
  EXPECT_EQ(listDirectory(outboxDirectory).value().size(), 1u);

  // Renewed on the way, the client still keeps its reports there.
  server.reply("POST", kAgentPath + "/logs", Reply::code(200));
  server.replyOnce("GET", kCommands, Reply::code(401, "expired"));
  server.reply("POST", "/api/v1/agents/renew", Reply::json(200, R"({"token":"access-2"})"));
  // The positions below then count from this pass: the refused check-in, the renewal, the retried
  // check-in and the kept report. The system report is not due again so soon.
  server.clearRequests();
  loop().runPass();
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[2].path, kCommands);
  EXPECT_EQ(requests[3].path, kAgentPath + "/logs");
  EXPECT_NE(requests[3].body.find(R"("command_id":"c1","action":"disable_heartbeat")"),
            std::string::npos);
  // Refused under access-1, the report goes out with the token in use now. The outbox is bound to
  // the server and the agent ID, not to the token.
  EXPECT_EQ(requests[3].header("Authorization"), "Bearer access-2");
  EXPECT_TRUE(listDirectory(outboxDirectory).value().empty());
  EXPECT_NE(logged.messages().find("📤 Sent 1 report(s) kept from earlier attempts\n"),
            std::string::npos);
}

// What became of a report that a handler returned as its error (the scan's
// update list) is told right after the dispatcher's line of that error, and
// the note of a report that a handler logged itself right after the handler's
// own line.
TEST_F(AgentLoopTest, WhatTheOutboxDidFollowsTheLineOfTheFailure) {
  outboxDirectory = dir.file("outbox");
  aptScanner = std::make_unique<OneUpdateScanner>();
  server.reply("POST", kAgentPath + "/logs", Reply::code(200));
  // A 413 is taken as final: the same list would be too large the next time as well, so the report
  // is dropped and not kept.
  server.reply("POST", kAgentPath + "/updates", Reply::code(413, "too large"));
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"s1","type":"scan_updates"}]})"));
  loop().runPass();
  const std::string log = logged.messages();
  EXPECT_NE(
      log.find("Error scanning updates: failed to report updates: failed to report "
               "updates: 413 Request Entity Too Large - too large\n"
               "⚠️ Dropped the updates report of command s1 (refused for good): failed to "
               "report updates: 413 Request Entity Too Large - too large\n"),
      std::string::npos)
      << log;
  // The first and the last place where the text is found are the same only if it occurs once.
  EXPECT_EQ(log.find("⚠️ Dropped"), log.rfind("⚠️ Dropped")) << "told once: " << log;

  // This refusal may pass, unlike the 413 above, so the report is expected to be kept and the note
  // to say so.
  server.reply("POST", kAgentPath + "/logs", Reply::code(503, "busy"));
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"h1","type":"disable_heartbeat"}]})"));
  loop().runPass();
  // The capture goes on collecting, so what the first pass logged is cut off here.
  const std::string next = logged.messages().substr(log.size());
  EXPECT_NE(next.find("[Heartbeat] Failed to report heartbeat disable: failed to report log: 503 "
                      "Service Unavailable - busy\n📥 Kept the logs report of command h1 to send "
                      "again from "),
            std::string::npos)
      << next;
  EXPECT_EQ(next.find("📥"), next.rfind("📥")) << "told once: " << next;
}

// A report refused with Retry-After waits that long on the loop's own clock,
// while the check-ins go on at their interval.
TEST_F(AgentLoopTest, AKeptReportWaitsOutItsRetryAfterWhileCheckInsGoOn) {
  outboxDirectory = dir.file("outbox");
  server.replyOnce("POST", kAgentPath + "/logs",
                   Reply::code(503, "busy").header("Retry-After", "1200"));
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"c1","type":"disable_heartbeat"}]})"));
  std::vector<int> sentIn;  // the passes that sent it again
  for (int pass = 0; pass < 6; ++pass) {
    const size_t before = requestsTo(kAgentPath + "/logs").size();
    loop().runPass();
    // Pass 0 sends the report for the first time, which is no repeat. From then on a higher count
    // means that the outbox sent it again.
    if (pass > 0 && requestsTo(kAgentPath + "/logs").size() > before) sentIn.push_back(pass);
  }
  // Each pass waits 7 s of jitter and then 300 s: refused at 7 s, the report
  // goes at the first check-in from 1207 s on, the one at 7 + 4 * 307 s.
  EXPECT_EQ(sentIn, (std::vector<int>{4}));
  EXPECT_EQ(requestsTo(kCommands).size(), 7u) << "one immediate check-in and six of the loop";
  // The repeat meets the fixture's standing 200, and an accepted report leaves the outbox.
  EXPECT_TRUE(listDirectory(outboxDirectory).value().empty());
}

}  // namespace
}  // namespace halvane::service
