// Real apt-get on the testbed's private APT root (tests/testbed/apt), run
// through the executor with a sudo that runs its arguments as they are.

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installer/apt_installer.h"
#include "packages/apt_dependencies.h"
#include "platform/base/text.h"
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

using ::testing::ElementsAre;

// The "Version:" of a package in a dpkg status file, or empty.
std::string installedVersion(const std::string& statusFile, std::string_view package) {
  // A file that cannot be opened yields an empty text here, and so an empty version, the same
  // answer as for a package that is not listed.
  std::ifstream in(statusFile);
  std::stringstream text;
  text << in.rdbuf();
  // The loop hands out views of the lines, so the text stays in a named string that outlives it.
  const std::string content = text.str();
  bool inPackage = false;
  for (std::string_view line : text::scanLines(content)) {
    // Each "Package: " line switches the flag on or off, so a version is only taken from the asked
    // package's own entry. The prefix is 9 characters long and the rest must match in full:
    // "libbar-a" does not count as "bar".
    if (line.starts_with("Package: ")) inPackage = line.substr(9) == package;
    // The value is copied out because the text it points into ends with this function.
    if (inPackage && line.starts_with("Version: ")) return std::string(line.substr(9));
  }
  return {};
}

// Each test gets an APT root of its own under a fresh temporary directory, so an upgrade in one
// test is not seen by the next. The members are set up in the order they are declared, all before
// SetUp, and later ones build on earlier ones.
class AptTestbedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool is named here, before the script would stumble over it; a fatal failure in
    // SetUp also keeps the test body from running.
    for (const char* tool : {"apt-get", "apt-ftparchive", "dpkg-deb"}) {
      ASSERT_TRUE(onPath(tool)) << tool << " is needed for the APT testbed (apt, apt-utils, dpkg)";
    }
    ProcessOutcome up = runProcess(HALVANE_TESTBED_DIR "/apt/apt-testbed.sh", {"up", bed()},
                                   Capture::stdoutAndStderr, testing::kTestRunLimits);
    ASSERT_TRUE(up.succeeded()) << up.failure.message << "\n" << up.output;
    // Only sudo is a stub; apt-get stays the real one. That is why the recorded calls hold sudo
    // lines and nothing else.
    tools.addPassThroughSudo();
    // The dereference relies on the loop above having found apt-get. The executor gives sudo the
    // full path, so the expected calls and audit lines need it too.
    aptGet = *lookPath("apt-get");
  }

  std::string bed() const { return scratch.file("apt"); }

  // Declared first because the path in aptConfig is made from it; being destroyed last, it also
  // outlives the environment setting that points into it.
  testing::TempDir scratch;
  // apt-get, and through apt-config the before/after reading too, use the
  // bed's database.
  testing::ScopedEnv aptConfig{"APT_CONFIG", scratch.file("apt/apt.conf")};
  // dpkg takes its database directory from this variable, so a value in the caller's environment
  // must not reach the tests.
  testing::ScopedEnv dpkgAdminDir{"DPKG_ADMINDIR", std::nullopt};
  testing::StubTools tools;
  terminal::Capture terminal;
  testing::LineSink notices;
  // Takes its sink from `notices`, which therefore has to be declared before it.
  AptInstaller installer{{}, {}, notices.sink()};
  std::string aptGet;
};

// Checks the parser alone against what the real apt-get prints, with neither the installer nor
// sudo in between.
TEST_F(AptTestbedTest, RealDryRunOutputOfBarGivesItsTwoLibraries) {
  ProcessOutcome update =
      runProcess("apt-get", {"update"}, Capture::stdoutAndStderr, testing::kTestRunLimits);
  ASSERT_TRUE(update.succeeded()) << update.output;
  ProcessOutcome dryRun = runProcess("apt-get", {"install", "--dry-run", "--yes", "bar"},
                                     Capture::stdoutAndStderr, testing::kTestRunLimits);
  ASSERT_TRUE(dryRun.succeeded()) << dryRun.output;

  // ElementsAre also fixes the order and the count, so bar itself must not appear among its own
  // dependencies.
  EXPECT_THAT(packages::parseDependenciesFromAptOutput(dryRun.output, "bar"),
              ElementsAre("libbar-a", "libbar-b"));
}

TEST_F(AptTestbedTest, DryRunReportsTheDependenciesOfBar) {
  Outcome outcome = installer.dryRun("bar");

  // A dry run is two commands, a refresh of the package lists and then the simulation, and both
  // carry the setting that turns off regular expressions for names.
  const std::vector<std::vector<std::string>> commands = {
      {"update", "-o", "APT::Cmd::Pattern-Only=true"},
      {"install", "--dry-run", "--yes", "-o", "APT::Cmd::Pattern-Only=true", "bar"}};
  std::vector<testing::Call> throughSudo;
  for (const auto& args : commands) {
    // Each expected call is sudo, the full path, then the arguments, for example {"sudo", aptGet,
    // "update", "-o", "APT::Cmd::Pattern-Only=true"}.
    throughSudo.push_back({"sudo", aptGet});
    throughSudo.back().insert(throughSudo.back().end(), args.begin(), args.end());
  }
  EXPECT_EQ(tools.calls(), throughSudo);
  EXPECT_EQ(terminal.text(), testing::auditLines(aptGet, commands));
  // The streamed message is evaluated only when the assertion fails, that is when there is an
  // error to dereference.
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message << "\n"
                                          << outcome.result->stdoutText;
  const InstallResult& r = *outcome.result;
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.isDryRun);
  EXPECT_THAT(r.stdoutText, ::testing::HasSubstr("Inst libbar-a"));
  EXPECT_THAT(r.dependencies.value_or(std::vector<std::string>{"absent"}),
              ElementsAre("libbar-a", "libbar-b"));
  // A simulation changes nothing.
  EXPECT_EQ(installedVersion(scratch.file("apt/root/var/lib/dpkg/status"), "bar"), "");
}

// The database read before and after is the bed's, as apt-config names it:
// the upgrade is reported as installed.
TEST_F(AptTestbedTest, InstallUpgradesFooForReal) {
  const std::string status = scratch.file("apt/root/var/lib/dpkg/status");
  // Without this starting point, finding 1.1 at the end would not prove an upgrade.
  ASSERT_EQ(installedVersion(status, "foo"), "1.0");

  Outcome outcome = installer.installMultiple({"foo"});

  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message << "\n"
                                          << outcome.result->stdoutText;
  EXPECT_TRUE(outcome.result->success);
  EXPECT_EQ(outcome.result->packagesInstalled, (std::vector<std::string>{"foo"}));
  EXPECT_THAT(outcome.result->stdoutText, ::testing::HasSubstr("Setting up foo (1.1)"));
  EXPECT_EQ(installedVersion(status, "foo"), "1.1");
  // Only what was asked for.
  EXPECT_EQ(installedVersion(status, "baz"), "2:1.0-1");
}

// apt-get skips what it cannot only-upgrade and ends with status 0; the
// dpkg database tells that nothing was installed.
TEST_F(AptTestbedTest, AnUpdateThatAptGetSkipsIsAFailure) {
  ProcessOutcome update =
      runProcess("apt-get", {"update"}, Capture::stdoutAndStderr, testing::kTestRunLimits);
  ASSERT_TRUE(update.succeeded()) << update.output;
  // `said` is looked for in apt-get's own output, while `error` is the installer's wording of what
  // it found in the database.
  const struct {
    const char* name;
    const char* said;
    const char* error;
  } cases[] = {
      {"bar", "Skipping bar, it is not installed and only upgrades are requested.",
       "nothing installed: bar is not installed"},
      {"foo", "foo is already the newest version (1.1).",
       "nothing installed: foo is still at 1.1 (all)"},
  };
  ASSERT_TRUE(installer.updatePackage("foo").ok());  // 1.0 to 1.1, then nothing more to do
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = installer.updatePackage(c.name);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_FALSE(outcome.result->success);
    // Status 0 beside a false `success` shows that the verdict does not come from the exit status.
    EXPECT_EQ(outcome.result->exitCode, 0);
    EXPECT_THAT(outcome.result->stdoutText, ::testing::HasSubstr(c.said));
    EXPECT_EQ(outcome.result->stderrText, c.error);
    // The reason stands bare in `stderrText` and in the error, and behind a prefix here: "APT
    // update failed: nothing installed: bar is not installed".
    EXPECT_EQ(outcome.result->errorMessage, std::string("APT update failed: ") + c.error);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->message, c.error);
  }
}

// apt-get takes a name it does not find for a regular expression ("ba."
// would install bar, libbar-a and libbar-b and upgrade baz) unless told that
// names are names; a trailing "+" only asks it to install what precedes.
TEST_F(AptTestbedTest, ANameThatNamesNoPackageInstallsNothing) {
  ProcessOutcome update =
      runProcess("apt-get", {"update"}, Capture::stdoutAndStderr, testing::kTestRunLimits);
  ASSERT_TRUE(update.succeeded()) << update.output;
  // In the last two cases apt-get drops the trailing "+" before it looks the name up, so it
  // reports "a." for "a.+" and "lib." for "lib.+".
  const struct {
    const char* name;
    const char* said;
  } cases[] = {
      {"ba.", "E: Unable to locate package ba.\n"},
      {"a.+", "E: Unable to locate package a.\n"},
      {"lib.+", "E: Unable to locate package lib.\n"},
  };
  // One method takes a list and the other a single name; the lambdas give both the same signature
  // so that every name runs through each of them.
  const std::vector<std::pair<const char*, std::function<Outcome(const std::string&)>>> operations =
      {{"installMultiple", [&](const std::string& n) { return installer.installMultiple({n}); }},
       {"updatePackage", [&](const std::string& n) { return installer.updatePackage(n); }}};
  for (const auto& c : cases) {
    for (const auto& [operation, run] : operations) {
      SCOPED_TRACE(std::string(operation) + " " + c.name);
      Outcome outcome = run(c.name);
      ASSERT_TRUE(outcome.result.has_value());
      EXPECT_FALSE(outcome.result->success);
      EXPECT_EQ(outcome.result->exitCode, 100);
      EXPECT_THAT(outcome.result->stdoutText, ::testing::HasSubstr(c.said));
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.error->message, "exit status 100");
    }
  }
  const std::string status = scratch.file("apt/root/var/lib/dpkg/status");
  // One look at the database after all six runs is enough, since none of them may have left a
  // trace.
  for (const char* package : {"bar", "libbar-a", "libbar-b"}) {
    EXPECT_EQ(installedVersion(status, package), "") << package;
  }
  EXPECT_EQ(installedVersion(status, "baz"), "2:1.0-1");
  EXPECT_EQ(installedVersion(status, "foo"), "1.0");
}

// clash conflicts with foo and qux: the dry run says so, and the install,
// which would remove them, is refused by apt-get before anything changes.
TEST_F(AptTestbedTest, AnInstallThatWouldRemovePackagesIsRefused) {
  // Captures the log to show that the removal warning goes to the notice sink and not there as
  // well.
  log::Capture logged;
  Outcome dryRun = installer.dryRun("clash");

  // A simulation that would remove packages still counts as successful; the removals are reported
  // beside the result, not as an error.
  ASSERT_TRUE(dryRun.ok()) << dryRun.error->message << "\n" << dryRun.result->stdoutText;
  EXPECT_TRUE(dryRun.result->success);
  EXPECT_THAT(dryRun.result->stdoutText, ::testing::HasSubstr("Remv foo [1.0]"));
  // Equal only if the optional is set: the list must be present and empty, as clash brings in no
  // further package.
  EXPECT_EQ(dryRun.result->dependencies, std::vector<std::string>{});
  EXPECT_EQ(dryRun.result->stderrText, "would remove: foo, qux");
  EXPECT_THAT(notices.lines, ::testing::ElementsAre("<6>would remove: foo, qux"));
  EXPECT_EQ(logged.messages(), "");

  Outcome install = installer.installMultiple({"clash"});

  ASSERT_TRUE(install.result.has_value());
  EXPECT_FALSE(install.result->success);
  EXPECT_EQ(install.result->exitCode, 100);
  EXPECT_THAT(install.result->stdoutText,
              ::testing::HasSubstr("E: Packages need to be removed but remove is disabled."));
  ASSERT_TRUE(install.error.has_value());
  // The packages that would go are put in front of the run error, so the message tells why apt-get
  // ended with 100.
  EXPECT_EQ(install.error->message, "the install would remove foo, qux: exit status 100");
  EXPECT_EQ(install.result->errorMessage,
            "APT install failed: the install would remove foo, qux: exit status 100");
  const std::string status = scratch.file("apt/root/var/lib/dpkg/status");
  // The versions from before, and no entry for clash, show that apt-get stopped before it touched
  // anything.
  EXPECT_EQ(installedVersion(status, "foo"), "1.0");
  EXPECT_EQ(installedVersion(status, "qux"), "1.0");
  EXPECT_EQ(installedVersion(status, "clash"), "");
}

}  // namespace
}  // namespace halvane::installer
