// Real dnf on the testbed's private repositories and rpmdb
// (tests/testbed/dnf), run through the executor with a sudo that runs its
// arguments as they are.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "installer/dnf_installer.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/terminal.h"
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
    ASSERT_TRUE(up.succeeded()) << up.failure << "\n" << up.output;
    tools.addPassThroughSudo();
    // The bed's dnf and rpm enter its private mount namespace per call.
    path.emplace("PATH", bed() + "/bin:" + std::getenv("PATH"));
  }

  std::string bed() const { return scratch.file("dnf"); }

  testing::TempDir scratch;
  testing::StubTools tools;
  std::optional<testing::ScopedEnv> path;
  terminal::Capture terminal;
  log::Capture log;
  DnfInstaller installer;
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
  DnfInstaller waiting({}, LockWait{.retryDelay = std::chrono::seconds(1)});

  Outcome outcome = waiting.updatePackage("foo");
  release.join();

  ASSERT_TRUE(outcome.ok()) << outcome.error->message << "\n" << outcome.result->stdoutText;
  EXPECT_EQ(outcome.result->packagesInstalled, std::vector<std::string>{"foo"});
  EXPECT_THAT(log.messages(), ::testing::StartsWith("Waiting up to 5 minutes for dnf's RPMDB lock "
                                                    "(held by process " +
                                                    std::to_string(::getpid())));
  const std::string audit = terminal.text();
  const std::string command = " upgrade -y --setopt=exit_on_lock=True foo\n";
  EXPECT_NE(audit.find(command), audit.rfind(command)) << "run only once:\n" << audit;
}

}  // namespace
}  // namespace halvane::installer
