/*
 * Both dependency commands run here against a local test server and stub package tools, so the
 * tests can compare the exact command lines, request bodies and log lines. The fixture answers
 * both report paths with 200 and a test overrides a reply where it needs a failure. Handlers are
 * called directly and not through the dispatcher, so the lines the dispatcher would log for a
 * returned error do not appear. The outbox takes part only in the test that attaches one;
 * elsewhere a report that fails is not kept.
 */
#include "commands/dependency_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/log.h"
#include "platform/os/terminal.h"
#include "reports/outbox.h"
#include "support/fixed_clock.h"
#include "support/journal_stream.h"
#include "support/stub_packages.h"
#include "support/stub_tools.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/testbed.h"

namespace halvane::commands {
namespace {

using halvane::testing::Call;
using halvane::testing::logLines;
using halvane::testing::Reply;
using halvane::testing::ScopedJournal;
using halvane::testing::StubTools;
using halvane::testing::TestServer;

// Holds the same id that the fixture parses into cfg.agentId; the two must agree, or the requests
// would miss the prepared replies.
const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// The order of the members matters: they are initialized as declared, and apiClient needs the
// server's address, reportSender the client, and packages the stubs. The constructor's body runs
// after all of them exist.
class DependencyCommandsTest : public ::testing::Test {
 protected:
  DependencyCommandsTest() {
    cfg.agentId = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
    // These are standing replies: a later reply() for the same path replaces them for the rest of
    // the test.
    server.reply("POST", kAgentPath + "/logs", Reply::code(200));
    server.reply("POST", kAgentPath + "/dependencies", Reply::code(200));
    stubs.addPassThroughSudo();
  }

  // Keeps only the status; the report note that would go to the dispatcher is dropped.
  Status dryRun(json::Object params) {
    return handleDryRunUpdate(reportSender, cfg, "dry-1", Params(std::move(params))).result;
  }
  Status confirm(json::Object params) {
    return handleConfirmDependencies(reportSender, cfg, "conf-1", Params(std::move(params)));
  }

  // Leaves out sudo and the package database queries (dpkg-query, rpm), so that the expectations
  // name just the package manager's own command lines. Tests that demand that nothing ran use
  // stubs.calls() instead, which hides nothing.
  std::vector<Call> toolCalls() const {
    std::vector<Call> out;
    for (const Call& c : stubs.calls()) {
      if (c.front() != "sudo" && c.front() != "dpkg-query" && c.front() != "rpm") out.push_back(c);
    }
    return out;
  }

  TestServer server;
  client::Client apiClient{server.url(), "tok"};
  reports::ReportSender reportSender{apiClient};
  config::Config cfg;
  StubTools stubs;
  // The package database the stub tools read and change.
  halvane::testing::StubPackages packages{stubs, {{"openssl", "3.0.1"}}};
  log::Capture logged;
  terminal::Capture audit;
};

// apt-get whose dry run prints the real output of a dry run of bar.
void addAptWithDryRunOf(const StubTools& stubs, const std::string& sample) {
  // "apt-get update" succeeds silently; any other call prints the sample whatever its arguments,
  // so the tests must check the arguments themselves.
  stubs.add("apt-get", "[ \"$1\" = update ] && exit 0; cat '" +
                           halvane::testing::testbedPath("samples/apt/" + sample) + "'");
}

TEST_F(DependencyCommandsTest, DryRunReportsDependenciesThenTheLog) {
  addAptWithDryRunOf(stubs, "apt-get-dry-run-bar.stdout");
  ASSERT_TRUE(
      dryRun({{"package_type", "apt"}, {"package_name", "bar"}, {"update_id", "u-7"}}).has_value());
  // The package index is refreshed before the simulation, and the simulation carries --dry-run, so
  // nothing is installed.
  EXPECT_EQ(toolCalls(),
            (std::vector<Call>{{"apt-get", "update", "-o", "APT::Cmd::Pattern-Only=true"},
                               {"apt-get", "install", "--dry-run", "--yes", "-o",
                                "APT::Cmd::Pattern-Only=true", "bar"}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kAgentPath + "/dependencies");
  const json::Value report = json::Value::parse(requests[0].body);
  EXPECT_EQ(report["package_name"], "bar");
  EXPECT_EQ(report["package_type"], "apt");
  EXPECT_EQ(report["update_id"], "u-7");
  // The list holds only the added packages; bar itself, which was asked for, is not among them.
  EXPECT_EQ(report["dependencies"], json::Value::array({"libbar-a", "libbar-b"}));
  EXPECT_EQ(report["dry_run_result"]["is_dry_run"], true);
  EXPECT_EQ(report["dry_run_result"]["action"], "dry_run");
  EXPECT_EQ(report["dry_run_result"]["success"], true);

  // Second place proves the order: the log entry follows the dependency report.
  EXPECT_EQ(requests[1].path, kAgentPath + "/logs");
  const json::Value entry = json::Value::parse(requests[1].body);
  EXPECT_EQ(entry["action"], "dry_run");
  EXPECT_EQ(entry["result"], "success");
  const std::string out = entry["stdout"];
  // Only the end is compared, because the tool's whole output stands before it.
  EXPECT_TRUE(out.ends_with("\nDependencies found: [libbar-a libbar-b]")) << out;
  EXPECT_NE(logged.messages().find("  Dependencies found: [libbar-a libbar-b]\n"),
            std::string::npos);
}

// In the journal: what the installer says in the middle of a dry run, the
// results and a report that did not go out, each with its priority.
TEST_F(DependencyCommandsTest, EachLineCarriesItsPriorityInTheJournal) {
  using ::testing::ElementsAre;
  using ::testing::StartsWith;
  // With a journal in place each line begins with its syslog priority in angle brackets: 6 for
  // information, 4 for a warning, 3 for an error.
  const ScopedJournal journal;
  // Its name query takes every name for a package's.
  stubs.add("dnf",
            "if [ \"$1\" = repoquery ]; then\n"
            "  while [ \"$1\" != -- ]; do shift; done; shift\n"
            "  for name in \"$@\"; do echo \"$name noarch\"; done; exit 0\n"
            "fi\n"
            "[ \"$1\" = makecache ] && exit 1; cat '" +
                halvane::testing::testbedPath("samples/dnf/dnf-install-dry-successor.stdout") +
                "'; exit 1");
  const Status done =
      dryRun({{"package_type", "dnf"}, {"package_name", "successor"}, {"update_id", "u"}});
  // The stub's makecache fails and its simulation exits with 1, yet the command succeeds: the
  // first is only a warning, and the second is not taken as a failure with this output.
  ASSERT_TRUE(done) << done.error().message;
  stubs.add("apt-get", "echo ok\n" + packages.installsArguments("1.0"));
  // Set only after the dry run, so its reports go through and just the confirmation's log entry
  // meets the 500. The confirmation still succeeds, because the installation itself did.
  server.reply("POST", kAgentPath + "/logs", Reply::code(500, "x"));
  ASSERT_TRUE(confirm({{"package_type", "apt"},
                       {"package_name", "pkg"},
                       {"dependencies", json::Value::array({"liba"})}}));
  // The match covers the complete log in order, so an added or missing line fails the test. Lines
  // with a duration are compared by their beginning, since the seconds can vary.
  EXPECT_THAT(
      logLines(logged.text()),
      ElementsAre("<6>Performing dry run update...",
                  "<6>Dry running package: successor (type: dnf)",
                  "<4>Warning: DNF makecache failed (continuing with dry run): exit status 1",
                  "<6>would remove: baz", StartsWith("<6>✓ Dry run completed successfully in "),
                  "<6>  No additional dependencies found",
                  "<6>Installing update with confirmed dependencies...",
                  "<6>Installing package with dependencies: pkg (dependencies: [liba])",
                  "<3>Failed to report installation success: failed to report log: 500 "
                  "Internal Server Error - x",
                  StartsWith("<6>✓ Installation with dependencies completed successfully "
                             "in "),
                  "<6>  Packages installed: [pkg liba]"))
      << logged.text();
}

// The raw body is searched to pin the exact form "dependencies":[], where an absent list would
// have been written null.
TEST_F(DependencyCommandsTest, DryRunWithoutDependenciesSendsAnEmptyList) {
  stubs.add("apt-get", "echo 'foo is already the newest version'");
  ASSERT_TRUE(
      dryRun({{"package_type", "apt"}, {"package_name", "foo"}, {"update_id", "u"}}).has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(R"("dependencies":[],)"), std::string::npos) << requests[0].body;
  EXPECT_NE(logged.messages().find("  No additional dependencies found\n"), std::string::npos);
}

TEST_F(DependencyCommandsTest, AFailedDockerDryRunSendsOnlyTheLog) {
  stubs.add("docker", "echo 'no such image'; exit 1");
  const Status result =
      dryRun({{"package_type", "docker_image"}, {"package_name", "ghost:1"}, {"update_id", "u"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "dry run failed: docker image not found");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Comparing the whole body also fixes the order of the keys and shows that the empty stdout and
  // the zero duration are written, not left out.
  EXPECT_EQ(
      requests[0].body,
      R"({"command_id":"dry-1","action":"dry_run","result":"failed","stdout":"",)"
      R"("stderr":"Dry run error: docker image not found","exit_code":1,"duration_seconds":0})");
}

// A local image's environment often holds secrets: the inspection goes to
// the server in both reports, and neither carries a value of it, nor does
// the log.
TEST_F(DependencyCommandsTest, ADockerDryRunSendsTheInspectionWithoutTheEnvironment) {
  // The stub answers every docker call with the same inspection, which has one harmless variable
  // and one with a secret.
  stubs.add("docker",
            "echo '[{\"Id\": \"sha256:1\", \"Config\": {\"Env\": [\"PATH=/bin\", "
            "\"DB_PASSWORD=hunter2\"]}}]'");
  ASSERT_TRUE(
      dryRun({{"package_type", "docker_image"}, {"package_name", "app:1"}, {"update_id", "u"}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const json::Value report = json::Value::parse(requests[0].body);
  const json::Value log = json::Value::parse(requests[1].body);
  // The result is copied into both the dependency report and the log entry, so the masking must
  // hold in each. The variables' names stay readable and each value becomes ***, including that of
  // PATH.
  for (const json::Value& inspection : {report["dry_run_result"]["stderr"], log["stderr"]}) {
    ASSERT_TRUE(inspection.is_string()) << inspection;
    EXPECT_EQ(json::Value::parse(inspection.get<std::string>()),
              json::Value::parse(R"([{"Id": "sha256:1", "Config": {"Env": ["PATH=***",
                                   "DB_PASSWORD=***"]}}])"));
  }
  // Searches the raw bodies as well, so a copy of the value in some other member would be noticed.
  for (const auto& request : requests)
    EXPECT_EQ(request.body.find("hunter2"), std::string::npos) << request.body;
  EXPECT_EQ(logged.text().find("hunter2"), std::string::npos) << logged.text();
  EXPECT_EQ(audit.text().find("hunter2"), std::string::npos) << audit.text();
}

TEST_F(DependencyCommandsTest, ARefusedDependencyReportEndsTheCommand) {
  server.reply("POST", kAgentPath + "/dependencies", Reply::code(500, "db down"));
  addAptWithDryRunOf(stubs, "apt-get-dry-run-bar.stdout");
  const Status result =
      dryRun({{"package_type", "apt"}, {"package_name", "bar"}, {"update_id", "u"}});
  ASSERT_FALSE(result.has_value());
  // The prefix appears twice because the error of the sending already has it and the handler wraps
  // that error once more.
  EXPECT_EQ(result.error().message,
            "failed to report dependencies: failed to report dependencies: 500 Internal Server "
            "Error - db down");
  // No outbox is attached, so the report was not kept and the handler does not try the entry.
  EXPECT_EQ(server.requestCount(), 1u);  // no log entry follows
}

// Kept for sending again, the dependency report takes its log entry along:
// both reach the server later, in their order; given up, it takes the entry
// with it, and the log entry is never sent.
TEST_F(DependencyCommandsTest, ADependencyReportKeptForLaterTakesItsLogEntryAlong) {
  // Each round builds its own outbox in a fresh directory, so that nothing waiting from the first
  // round reaches the second.
  for (const bool givenUp : {false, true}) {
    SCOPED_TRACE(givenUp ? "given up" : "taken later");
    testing::TempDir dir;
    // The outbox takes its time from this clock, which lets the test pass a retry wait without
    // sleeping.
    testing::FixedClock clock{Timestamp::fromUnix(1740824130)};
    auto outbox = reports::Outbox::open(dir.file("outbox"), {server.url(), cfg.agentId}, clock);
    ASSERT_TRUE(outbox) << outbox.error().message;
    // The sender gets a bare pointer to an outbox that lives only for this round.
    reportSender.keepIn(&*outbox);
    server.clearRequests();
    // One-time replies are used up in order: the first attempt meets 503, the second 422 when one
    // is queued, else the fixture's standing 200.
    server.replyOnce("POST", kAgentPath + "/dependencies", Reply::code(503, "busy"));
    if (givenUp) {
      server.replyOnce("POST", kAgentPath + "/dependencies", Reply::code(422, "unknown update"));
    }
    addAptWithDryRunOf(stubs, "apt-get-dry-run-bar.stdout");
    const Status result =
        dryRun({{"package_type", "apt"}, {"package_name", "bar"}, {"update_id", "u"}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "failed to report dependencies: failed to report dependencies: 503 Service "
              "Unavailable - busy");
    // One request but two waiting reports: the log entry went straight into the outbox behind the
    // dependency report, without an attempt of its own that could have overtaken it.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(outbox->size(), 2u);
    EXPECT_NE(logged.messages().find(
                  "Failed to report dependencies: failed to report dependencies: 503 Service "
                  "Unavailable - busy\n📥 Kept the dependencies report of command dry-1 to send "
                  "again from "),
              std::string::npos)
        << logged.messages();

    // Advances by the wait that follows a first failure, so that the delivery below finds the
    // report due.
    clock.advance(reports::kFirstRetryWait);
    reportSender.deliverPending(cfg.agentId);
    const auto requests = server.requests();
    // Taken later makes three requests: the 503, the repeated report and its log entry. Given up
    // makes two, as the 422 ends the report and its entry is never sent.
    ASSERT_EQ(requests.size(), givenUp ? 2u : 3u);
    EXPECT_EQ(requests[1].path, kAgentPath + "/dependencies");
    if (!givenUp) {
      EXPECT_EQ(requests[2].path, kAgentPath + "/logs");
      EXPECT_NE(requests[2].body.find(R"("action":"dry_run","result":"success")"),
                std::string::npos);
    }
    // Empty in both rounds: delivered in one, dropped together in the other.
    EXPECT_EQ(outbox->size(), 0u);
    // Detaches the outbox before it is destroyed at the end of the round; otherwise the sender,
    // which outlives it, would hold a dangling pointer.
    reportSender.keepIn(nullptr);
  }
}

// The cases follow the handler's checks in order: type and name, then the update's id, then the
// installer. The numeric update_id of 12 counts as missing, because only text is accepted.
TEST_F(DependencyCommandsTest, DryRunRefusalsSendNothing) {
  const struct {
    json::Object params;
    std::string error;  // of kind invalidInput: the server's parameters are at fault
  } cases[] = {
      {{{"package_type", "apt"}}, "package_type and package_name parameters are required"},
      {{{"package_name", "bar"}}, "package_type and package_name parameters are required"},
      {{{"package_type", "apt"}, {"package_name", "bar"}}, "update_id parameter is required"},
      {{{"package_type", "apt"}, {"package_name", "bar"}, {"update_id", 12}},
       "update_id parameter is required"},
      {{{"package_type", "snap"}, {"package_name", "bar"}, {"update_id", "u"}},
       "failed to create installer for package type snap: unsupported package type: snap"},
  };
  for (const auto& c : cases) {
    const Status result = dryRun(c.params);
    ASSERT_FALSE(result.has_value()) << c.error;
    // Compares the whole error, its kind as well as its message.
    EXPECT_EQ(result.error(), (Error{c.error, ErrorKind::invalidInput}));
  }
  EXPECT_EQ(server.requestCount(), 0u);
  // Checks the unfiltered calls, so not even a sudo or package query ran before the refusal.
  EXPECT_TRUE(stubs.calls().empty());
}

// The list mixes in a number and a null to show that elements other than text are skipped and do
// not make the command fail.
TEST_F(DependencyCommandsTest, ConfirmationInstallsThePackageWithItsDependencies) {
  stubs.add("apt-get", "echo ok\n" + packages.installsArguments("1.0"));
  ASSERT_TRUE(confirm({{"package_type", "apt"},
                       {"package_name", "pkg"},
                       {"dependencies", json::Value::array({"liba", 5, "libb", nullptr})}})
                  .has_value());
  // The names end the command line in the order given, the package first, and a single install
  // call covers all three.
  EXPECT_EQ(toolCalls(),
            (std::vector<Call>{
                {"apt-get", "update", "-o", "APT::Cmd::Pattern-Only=true"},
                {"apt-get", "install", "-y", "--no-remove", "-o", "APT::Cmd::Pattern-Only=true",
                 "-o", "DPkg::Lock::Timeout=300", "pkg", "liba", "libb"}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json::Value entry = json::Value::parse(requests[0].body);
  // On success the entry's action is empty, while the failed confirmations below carry the action
  // the handler chose.
  EXPECT_EQ(entry["action"], "");
  EXPECT_EQ(entry["result"], "success");
  // The first list names all that was installed; the second only what came with the package.
  EXPECT_EQ(entry["stdout"],
            "ok\n\nPackages installed: [pkg liba libb]\nDependencies included: [liba libb]");
}

// The text "a,b" is not split: a parameter that is no JSON list counts as no dependencies, so the
// package is updated alone.
TEST_F(DependencyCommandsTest, ConfirmationWithoutAListUpdatesThePackageAlone) {
  stubs.add("apt-get", "echo 'E: no'; exit 100");
  const Status result =
      confirm({{"package_type", "apt"}, {"package_name", "pkg"}, {"dependencies", "a,b"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "installation failed: exit status 100");
  // The update path has a single call: no index refresh comes first, and --only-upgrade takes the
  // place of a plain installation.
  EXPECT_EQ(toolCalls(), (std::vector<Call>{{"apt-get", "install", "--only-upgrade", "-y",
                                             "--no-remove", "-o", "APT::Cmd::Pattern-Only=true",
                                             "-o", "DPkg::Lock::Timeout=300", "pkg"}}));
  const json::Value entry = json::Value::parse(server.lastRequest().body);
  EXPECT_EQ(entry["action"], "upgrade");
  EXPECT_EQ(entry["result"], "failed");
  // The tool's own exit status reaches the server, not a general 1.
  EXPECT_EQ(entry["exit_code"], 100);
}

// One entry of the confirmed list that is no plain name refuses the whole
// confirmation: nothing runs, and the command is reported failed.
TEST_F(DependencyCommandsTest, OneBadDependencyRefusesTheWholeConfirmation) {
  // Each refused entry would mean something other than a package to its tool: an option, a removal
  // (the trailing minus), a pattern, a fixed version, a file, a web address or a group. Its place
  // in the list varies, so the check cannot stop at the first name.
  const struct {
    const char* packageType;
    std::vector<std::string> dependencies;
    std::string refused;
  } cases[] = {
      {"apt", {"liba", "-o=APT::Get::Foo=1"}, "-o=APT::Get::Foo=1"},
      {"apt", {"liba", "qux-", "libb"}, "qux-"},
      {"apt", {"?installed-"}, "?installed-"},
      {"apt", {"libb", "foo=0.1"}, "foo=0.1"},
      {"apt", {"./evil.deb"}, "./evil.deb"},
      {"dnf", {"liba", "http://host/evil.rpm"}, "http://host/evil.rpm"},
      {"dnf", {"@core"}, "@core"},
  };
  // Both tools are present and would succeed, so a failure can only come from the check of the
  // names.
  stubs.add("apt-get");
  stubs.add("dnf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    server.clearRequests();
    const Status result = confirm({{"package_type", c.packageType},
                                   {"package_name", "pkg"},
                                   {"dependencies", json::Value(c.dependencies)}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "installation failed: invalid package name: " + c.refused);
    // The stubs would have recorded a call, so the empty list shows that the valid names beside
    // the bad one were not installed either.
    EXPECT_TRUE(stubs.calls().empty());
    EXPECT_EQ(audit.text(), "");
    // Unlike a refused parameter, a refused name is still reported, since it is the installer that
    // fails and its outcome goes out as a log entry.
    ASSERT_EQ(server.requestCount(), 1u);
    const json::Value entry = json::Value::parse(server.lastRequest().body);
    EXPECT_EQ(entry["action"], "install_with_dependencies");
    EXPECT_EQ(entry["result"], "failed");
  }
}

}  // namespace
}  // namespace halvane::commands
