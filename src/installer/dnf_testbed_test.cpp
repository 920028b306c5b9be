// Real dnf on the testbed's private repositories and rpmdb
// (tests/testbed/dnf), run through the executor with a sudo that runs its
// arguments as they are.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "installer/dnf_installer.h"
#include "platform/os/log.h"
#include "platform/os/process.h"
#include "platform/os/terminal.h"
#include "support/line_sink.h"
#include "support/run_limits.h"
#include "support/scoped_env.h"
#include "support/stub_tools.h"
#include "support/temp_dir.h"

namespace halvane::installer {
namespace {

// What every dnf command passes, so that dnf does not wait for its lock without end.
const char* const kExitOnLock = "--setopt=exit_on_lock=True";

using ::testing::ElementsAre;

class DnfTestbedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dnf", "rpm", "rpmbuild", "createrepo_c", "unshare"}) {
      ASSERT_TRUE(onPath(tool)) << tool
                                << " is needed for the DNF testbed (dnf, rpm, createrepo-c)";
    }
    ProcessOutcome up = runProcess(HALVANE_TESTBED_DIR "/dnf/dnf-testbed.sh", {"up", bed()},
                                   Capture::stdoutAndStderr, testing::kTestRunLimits);
    ASSERT_TRUE(up.succeeded()) << up.failure.message << "\n" << up.output;
    tools.addPassThroughSudo();
    // The bed's dnf and rpm enter its private mount namespace per call.
    path.emplace("PATH", bed() + "/bin:" + std::getenv("PATH"));
  }

  std::string bed() const { return scratch.file("dnf"); }

  testing::TempDir scratch;
  testing::StubTools tools;
  std::optional<testing::ScopedEnv> path;
  terminal::Capture terminal;
  log::Capture log;  // the installer writes none itself
  testing::LineSink notices;
  DnfInstaller installer{{}, {}, notices.sink()};
};

TEST_F(DnfTestbedTest, DryRunReportsTheDependenciesOfBar) {
  Outcome outcome = installer.dryRun("bar");

  const std::string dnf = bed() + "/bin/dnf";
  EXPECT_EQ(
      terminal.text(),
      testing::auditLines(dnf, {{"makecache", kExitOnLock},
                                {"install", "--assumeno", "--downloadonly", kExitOnLock, "bar"}}));
  EXPECT_EQ(log.messages(), "");
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message << "\n"
                                          << outcome.result->stdoutText;
  const InstallResult& r = *outcome.result;
  // dnf ends an --assumeno run with status 1; the dependencies make it a success.
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.isDryRun);
  EXPECT_EQ(r.action, "dry_run");
  EXPECT_THAT(r.stdoutText, ::testing::HasSubstr("Installing dependencies:"));
  EXPECT_THAT(r.dependencies.value_or(std::vector<std::string>{"absent"}),
              ElementsAre("libbar-a", "libbar-b"));
}

TEST_F(DnfTestbedTest, UpdatePackageUpgradesFooForReal) {
  const std::string rpm = bed() + "/bin/rpm";
  ASSERT_EQ(
      runForOutput(rpm, {"-q", "--queryformat", "%{VERSION}", "foo"}, testing::kTestRunLimits),
      "1.0");

  Outcome outcome = installer.updatePackage("foo");

  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message << "\n"
                                          << outcome.result->stdoutText;
  EXPECT_TRUE(outcome.result->success);
  EXPECT_EQ(outcome.result->action, "upgrade");
  EXPECT_EQ(
      runForOutput(rpm, {"-q", "--queryformat", "%{VERSION}", "foo"}, testing::kTestRunLimits),
      "1.1");
  EXPECT_EQ(outcome.result->packagesInstalled, std::vector<std::string>{"foo"});

  // Now at the newest version: dnf has nothing to do, ends with 0, and the
  // rpm database shows that nothing was installed.
  outcome = installer.updatePackage("foo");
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_EQ(outcome.result->exitCode, 0);
  EXPECT_THAT(outcome.result->stdoutText, ::testing::HasSubstr("Nothing to do."));
  EXPECT_FALSE(outcome.result->success);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, "nothing installed: foo is still at 1.1-1 (noarch)");
}

// Another process (here: this test) holds dnf's RPMDB lock for a few
// seconds: dnf ends at once instead of waiting without end, and the
// installer tries again until the lock is free.
TEST_F(DnfTestbedTest, AnUpgradeWaitsForTheRpmdbLock) {
  const std::string lockFile = bed() + "/var-lib-dnf/rpmdb_lock.pid";
  {
    std::ofstream pid(lockFile);
    pid << ::getpid();
  }
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::filesystem::remove(lockFile);
  });
  DnfInstaller waiting({}, LockWait{.retryDelay = std::chrono::seconds(1)}, notices.sink());

  Outcome outcome = waiting.updatePackage("foo");
  release.join();

  ASSERT_TRUE(outcome.ok()) << outcome.error->message << "\n" << outcome.result->stdoutText;
  EXPECT_EQ(outcome.result->packagesInstalled, std::vector<std::string>{"foo"});
  EXPECT_THAT(notices.lines,
              ::testing::ElementsAre(::testing::StartsWith(
                  "<6>Waiting up to 5 minutes for dnf's RPMDB lock (held by process " +
                  std::to_string(::getpid()))));
  EXPECT_EQ(log.messages(), "");
  const std::string audit = terminal.text();
  const std::string command = " upgrade -y --setopt=exit_on_lock=True foo\n";
  EXPECT_NE(audit.find(command), audit.rfind(command)) << "run only once:\n" << audit;
}

// A name-version(-release) passes the name rule but asks dnf for that
// version: foo-0.9-1 would downgrade foo. dnf is asked what the name
// resolves to, and only a package's own name (or NAME.ARCH) goes through.
TEST_F(DnfTestbedTest, AVersionIsNoPackageName) {
  const std::string rpm = bed() + "/bin/rpm";
  const struct {
    const char* spec;
    const char* why;
  } cases[] = {
      {"foo-0.9-1", "a version, not a package name"},
      {"foo-0.9", "a version, not a package name"},
      {"foo-0.9-1.noarch", "a version, not a package name"},
      {"foo-1.1-1", "a version, not a package name"},  // a pinned upgrade
      {"nosuch", "not the name of an available package"},
  };
  const std::vector<std::pair<const char*, std::function<Outcome(const std::string&)>>> operations =
      {{"installMultiple",
        [&](const std::string& n) {
          return installer.installMultiple({"bar", n});
        }},
       {"updatePackage", [&](const std::string& n) { return installer.updatePackage(n); }},
       {"dryRun", [&](const std::string& n) { return installer.dryRun(n); }}};
  for (const auto& c : cases) {
    for (const auto& [operation, run] : operations) {
      SCOPED_TRACE(std::string(operation) + " " + c.spec);
      Outcome outcome = run(c.spec);
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.error->message,
                std::string("invalid package name: ") + c.spec + " (" + c.why + ")");
      ASSERT_TRUE(outcome.result.has_value());
      EXPECT_FALSE(outcome.result->success);
      EXPECT_EQ(outcome.result->errorMessage,
                std::string("Invalid package name: ") + c.spec + " (" + c.why + ")");
    }
  }
  // Refused before anything ran through sudo.
  EXPECT_EQ(terminal.text(), "");
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_EQ(
      runForOutput(rpm, {"-q", "--queryformat", "%{VERSION}", "foo"}, testing::kTestRunLimits),
      "1.0");

  // NAME.ARCH names the package all the same.
  Outcome outcome = installer.updatePackage("foo.noarch");
  ASSERT_TRUE(outcome.ok()) << outcome.error->message << "\n" << outcome.result->stdoutText;
  EXPECT_EQ(
      runForOutput(rpm, {"-q", "--queryformat", "%{VERSION}", "foo"}, testing::kTestRunLimits),
      "1.1");
}

// clash conflicts with foo and baz: dnf erases them only when told
// --allowerasing, which the executor never lets through.
TEST_F(DnfTestbedTest, AnInstallThatConflictsErasesNothing) {
  const std::string rpm = bed() + "/bin/rpm";
  Outcome outcome = installer.installMultiple({"clash"});

  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_FALSE(outcome.result->success);
  EXPECT_THAT(outcome.result->stdoutText,
              ::testing::HasSubstr("package clash-1.0-1.noarch conflicts with foo"));

  for (const std::vector<std::string>& forced :
       {std::vector<std::string>{"install", "-y", "--allowerasing", "clash"},
        std::vector<std::string>{"install", "-y", "--allowe", "clash"},
        std::vector<std::string>{"upgrade", "-y", "--allowerasing", "clash"}}) {
    CommandRun run = SecureCommandExecutor{}.executeCommand("dnf", forced);
    ASSERT_TRUE(run.error.has_value());
    EXPECT_EQ(run.error->message,
              "command validation failed: dangerous flag not allowed: " + forced[2]);
  }
  for (const char* package : {"foo", "baz"}) {
    EXPECT_EQ(
        runForOutput(rpm, {"-q", "--queryformat", "%{VERSION}", package}, testing::kTestRunLimits),
        "1.0")
        << package;
  }
  EXPECT_FALSE(
      runForOutput(rpm, {"-q", "--queryformat", "%{VERSION}", "clash"}, testing::kTestRunLimits)
          .has_value());
}

// successor obsoletes baz: dnf would replace baz without being told to
// erase anything. The dry run names baz, and the install is refused after
// its simulation.
TEST_F(DnfTestbedTest, AnInstallThatWouldReplaceAnInstalledPackageIsRefused) {
  const std::string repo = bed() + "/etc-dnf/repos.d/testbed-obsoletes.repo";
  {
    std::ifstream in(repo);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("enabled=0");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 9, "enabled=1");
    std::ofstream(repo) << text;
  }

  Outcome dryRun = installer.dryRun("successor");

  ASSERT_TRUE(dryRun.ok()) << dryRun.error->message << "\n" << dryRun.result->stdoutText;
  EXPECT_THAT(dryRun.result->stdoutText, ::testing::HasSubstr("replacing  baz.noarch"));
  EXPECT_EQ(dryRun.result->stderrText, "would remove: baz");
  EXPECT_THAT(notices.lines, ::testing::ElementsAre("<6>would remove: baz"));
  EXPECT_EQ(log.messages(), "");

  const size_t shown = terminal.text().size();
  Outcome install = installer.installMultiple({"successor"});

  const std::string dnf = bed() + "/bin/dnf";
  // Only the simulation ran.
  EXPECT_EQ(terminal.text().substr(shown),
            testing::auditLines(
                dnf, {{"install", "--assumeno", "--downloadonly", kExitOnLock, "successor"}}));
  ASSERT_TRUE(install.result.has_value());
  EXPECT_FALSE(install.result->success);
  ASSERT_TRUE(install.error.has_value());
  EXPECT_EQ(install.error->message, "the install would remove baz: refused before it ran");
  EXPECT_EQ(install.result->errorMessage,
            "DNF install failed: the install would remove baz: refused before it ran");
  EXPECT_EQ(runForOutput(bed() + "/bin/rpm", {"-q", "--queryformat", "%{VERSION}", "baz"},
                         testing::kTestRunLimits),
            "1.0");
}

}  // namespace
}  // namespace halvane::installer
