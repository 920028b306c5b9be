// Real dnf on the testbed's private repositories and rpmdb
// (tests/testbed/dnf), run through the executor with a sudo that runs its
// arguments as they are.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

using ::testing::ElementsAre;

class DNFTestbedTest : public ::testing::Test {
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
  DNFInstaller installer;
};

TEST_F(DNFTestbedTest, DryRunReportsTheDependenciesOfBar) {
  Outcome outcome = installer.DryRun("bar");

  const std::string dnf = bed() + "/bin/dnf";
  EXPECT_EQ(terminal.text(),
            testing::auditLines(
                dnf, {{"makecache"}, {"install", "--assumeno", "--downloadonly", "bar"}}));
  EXPECT_EQ(log.messages(), "");
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message << "\n"
                                          << outcome.result->Stdout;
  const InstallResult& r = *outcome.result;
  // dnf ends an --assumeno run with status 1; the dependencies make it a success.
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(r.IsDryRun);
  EXPECT_EQ(r.Action, "dry_run");
  EXPECT_THAT(r.Stdout, ::testing::HasSubstr("Installing dependencies:"));
  EXPECT_THAT(r.Dependencies.value_or(std::vector<std::string>{"absent"}),
              ElementsAre("libbar-a", "libbar-b"));
}

TEST_F(DNFTestbedTest, UpdatePackageUpgradesFooForReal) {
  const std::string rpm = bed() + "/bin/rpm";
  ASSERT_EQ(
      runForOutput(rpm, {"-q", "--queryformat", "%{VERSION}", "foo"}, testing::kTestRunLimits),
      "1.0");

  Outcome outcome = installer.UpdatePackage("foo");

  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message << "\n"
                                          << outcome.result->Stdout;
  EXPECT_TRUE(outcome.result->Success);
  EXPECT_EQ(outcome.result->Action, "upgrade");
  EXPECT_EQ(
      runForOutput(rpm, {"-q", "--queryformat", "%{VERSION}", "foo"}, testing::kTestRunLimits),
      "1.1");
}

}  // namespace
}  // namespace halvane::installer
