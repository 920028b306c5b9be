/*
 * Drives the dnf installer against stub shell scripts that stand in for dnf, sudo and the rpm
 * database, and checks the commands it issues, what it prints and the result it returns. A test
 * first installs a stub dnf with the behaviour it needs, which also sets the path the expected
 * calls are built from, then runs an operation and compares. Plain successes and failures are
 * table rows; refused plans, unchanged packages, lock waits and dry runs have tests of their own.
 * The lock tests replace clock and sleep, so their waits take no real time.
 */
#include "installer/dnf_installer.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/log.h"
#include "platform/os/terminal.h"
#include "support/fixed_clock.h"
#include "support/line_sink.h"
#include "support/stub_packages.h"
#include "support/stub_tools.h"
#include "support/testbed.h"

namespace halvane::installer {
namespace {

// What every dnf command passes, so that dnf does not wait for its lock without end.
const char* const kExitOnLock = "--setopt=exit_on_lock=True";

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;
using Operation = std::function<Outcome(DnfInstaller&)>;

// Relative to the test bed's samples folder. succeedingDnf() spells out the same file in its
// script, so the two must be changed together, or the DryRun row compares with another text than
// the stub prints.
const std::string kDryRunBar = "dnf/dnf-install-dry-bar.stdout";

// Gives every test fresh stubs, captures and an installer wired to them. A test has to call dnf()
// before it uses the installer or path.
class DnfInstallerTest : public ::testing::Test {
 protected:
  // The installer runs dnf's commands through sudo, so a stub sudo must exist before the first
  // one. It hands the command on, which is why the recorded calls show a "sudo ..." line followed
  // by the "dnf ..." line it started.
  void SetUp() override { tools.addPassThroughSudo(); }

  // The stub dnf with the given behaviour. Its name query answers every name
  // as the name of an available package.
  void dnf(const std::string& body) { path = tools.add("dnf", kEveryNameIsAPackage + body); }

  // The tool calls, without the package database's queries and the name query.
  std::vector<testing::Call> toolCalls() const {
    // Leaves the commands that refresh, simulate or change something, so the expected lists need
    // not repeat the queries around them.
    std::vector<testing::Call> calls = testing::StubPackages::withoutQueries(tools.calls());
    std::erase_if(calls, isNameQuery);
    return calls;
  }

  // The size is checked first because call[1] is read next. The name query runs without sudo, so
  // its first word is "dnf" itself.
  static bool isNameQuery(const testing::Call& call) {
    return call.size() > 1 && call[0] == "dnf" && call[1] == "repoquery";
  }

  // Put in front of each stub's body, and exits before reaching it, so a body that fails or
  // reports a lock does not disturb the name query. It drops the arguments up to and including
  // "--" and answers the rest: "repoquery --quiet ... -- foo" prints "foo noarch". The loop ends
  // at "--" alone, so the query has to contain one.
  static constexpr const char* kEveryNameIsAPackage =
      "if [ \"$1\" = repoquery ]; then\n"
      "  while [ \"$1\" != -- ]; do shift; done; shift\n"
      "  for name in \"$@\"; do echo \"$name noarch\"; done\n"
      "  exit 0\n"
      "fi\n";

  // Answers every command (an install or upgrade of names installs them at
  // 2.0), and a dry run with the real output of bar's (which ends with status
  // 1, as dnf's --assumeno does).
  std::string succeedingDnf() const {
    // The case looks at the first two words. "install --assumeno" and "upgrade --assumeno" exit
    // inside it, so a simulation never reaches the part that changes the package database.
    // "install -y foo" falls to the last branch, prints its own arguments and then installs foo at
    // 2.0-1. makecache prints too, but is kept from installing anything.
    return "case \"$1 $2\" in\n"
           "  'install --assumeno') cat '" HALVANE_TESTBED_DIR
           "/samples/dnf/dnf-install-dry-bar.stdout'; exit 1 ;;\n"
           "  'upgrade --assumeno') echo 'Dependencies resolved.'; exit 1 ;;\n"
           "  *) echo \"ran: $*\" ;;\n"
           "esac\n"
           "if [ \"$1\" != makecache ]; then\n" +
           packages.installsArguments("2.0-1") + "fi";
  }

  // Declared before packages, whose constructor takes it: members are built in the order of their
  // declaration.
  testing::StubTools tools;
  // Both names are installed from the start at 1.0-1, so a stub has to move them to another
  // version for the installer to count them as changed.
  testing::StubPackages packages{tools, {{"foo", "1.0-1"}, {"baz", "1.0-1"}}};
  // Receives the audit line printed for each command, which the success test compares with the
  // same list as the calls.
  terminal::Capture terminal;
  log::Capture log;  // the installer writes none itself
  // Must come before installer, which is given its sink on construction.
  testing::LineSink notices;
  // Uses the default executor and lock wait. The lock tests build their own installer instead,
  // with a wait they control.
  DnfInstaller installer{{}, {}, notices.sink()};
  // Empty until dnf() has run. The expected calls and audit lines contain it, because sudo is
  // given the full path of the tool.
  std::string path;
};

// One operation that must succeed, the commands it must issue and the result fields it must fill.
struct SuccessCase {
  const char* name;
  Operation operation;
  // Arguments without sudo and the tool's path, which the comparison adds to them.
  std::vector<Args> commands;
  std::string stdoutText;  // empty: the bar sample
  // Not 0 for every success: a dry run passes on dnf's own status 1.
  int64_t exitCode;
  std::string action;
  // No value and an empty list are different answers, here and in the field below. An operation
  // that does not report packages leaves the field without a value.
  model::StringList packagesInstalled;
  model::StringList dependencies;
  bool isDryRun = false;
};

// Makes GoogleTest print the row's name; it is found through the namespace of SuccessCase.
void PrintTo(const SuccessCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base next to the one of DnfInstallerTest.
class DnfOperationTest : public DnfInstallerTest,
                         public ::testing::WithParamInterface<SuccessCase> {};

// Runs the row's operation against a dnf that does what it is told, then checks the calls, the
// printed text and each field of the result in turn.
TEST_P(DnfOperationTest, RunsItsCommandsInOrderAndFillsTheResult) {
  const SuccessCase& c = GetParam();
  dnf(succeedingDnf());

  Outcome outcome = c.operation(installer);

  // Compares the complete list in order, so an extra refresh or a missing simulation fails as
  // surely as a wrong argument.
  EXPECT_EQ(toolCalls(), testing::callsThroughSudo(path, c.commands));
  EXPECT_EQ(terminal.text(), testing::auditLines(path, c.commands));
  EXPECT_EQ(log.messages(), "");
  EXPECT_FALSE(outcome.error.has_value()) << outcome.error->message;
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.errorMessage, "");
  // Holds the main command's output alone. In the Upgrade row the stub also prints "ran: makecache
  // ...", and the expected text has no trace of it.
  EXPECT_EQ(r.stdoutText,
            c.stdoutText.empty() ? testing::readTestbedSample(kDryRunBar) : c.stdoutText);
  EXPECT_EQ(r.stderrText, "");
  EXPECT_EQ(r.exitCode, c.exitCode);
  // Counted in whole seconds, and the stubs finish well within one.
  EXPECT_EQ(r.durationSeconds, 0);
  EXPECT_EQ(r.action, c.action);
  EXPECT_EQ(r.packagesInstalled, c.packagesInstalled);
  EXPECT_FALSE(r.containersUpdated.has_value());
  EXPECT_EQ(r.dependencies, c.dependencies);
  EXPECT_EQ(r.isDryRun, c.isDryRun);
}

// Installs and updates of named packages are simulated first and then run, while upgrade() and
// dryRun() start with makecache. The lock setting follows the options and precedes the names in
// each command.
INSTANTIATE_TEST_SUITE_P(
    Operations, DnfOperationTest,
    ::testing::Values(SuccessCase{"InstallMultipleRunsNoRefresh",
                                  [](DnfInstaller& i) {
                                    // Both names go into one command, and both are reported
                                    // because the stub moves them from 1.0-1 to 2.0-1.
                                    return i.installMultiple({"foo", "baz"});
                                  },
                                  {{"install", "--assumeno", "--downloadonly", kExitOnLock, "foo",
                                    "baz"},
                                   {"install", "-y", kExitOnLock, "foo", "baz"}},
                                  "ran: install -y --setopt=exit_on_lock=True foo baz\n",
                                  0,
                                  "",
                                  Args{"foo", "baz"},
                                  std::nullopt},
                      SuccessCase{"UpdatePackageRunsNoRefresh",
                                  [](DnfInstaller& i) { return i.updatePackage("foo"); },
                                  {{"upgrade", "--assumeno", kExitOnLock, "foo"},
                                   {"upgrade", "-y", kExitOnLock, "foo"}},
                                  "ran: upgrade -y --setopt=exit_on_lock=True foo\n",
                                  0,
                                  "upgrade",
                                  Args{"foo"},
                                  std::nullopt},
                      SuccessCase{"Upgrade",
                                  [](DnfInstaller& i) { return i.upgrade(); },
                                  {{"makecache", kExitOnLock}, {"upgrade", "-y", kExitOnLock}},
                                  "ran: upgrade -y --setopt=exit_on_lock=True\n",
                                  0,
                                  "upgrade",
                                  std::nullopt,
                                  std::nullopt},
                      // dnf's dry run ends with status 1; the dependencies make it a success.
                      SuccessCase{"DryRun",
                                  [](DnfInstaller& i) { return i.dryRun("bar"); },
                                  {{"makecache", kExitOnLock},
                                   {"install", "--assumeno", "--downloadonly", kExitOnLock, "bar"}},
                                  "",
                                  1,
                                  "dry_run",
                                  std::nullopt,
                                  Args{"libbar-a", "libbar-b"},
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// Like SuccessCase, but with a stub body for each row, since the point of failure differs from row
// to row.
struct FailureCase {
  const char* name;
  Operation operation;
  std::string dnfBody;
  std::vector<Args> commands;
  std::string stdoutText;
  int64_t exitCode;
  // The text for the result, which puts what failed in front of the cause: "DNF install failed:
  // exit status 1".
  std::string errorMessage;
  // The text of the returned error. It is the bare cause, "exit status 1", except that a failed
  // refresh names itself there as well.
  std::string error;
  std::string action;
  bool isDryRun = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Combines fixture and parameter in the same way as DnfOperationTest.
class DnfFailureTest : public DnfInstallerTest,
                       public ::testing::WithParamInterface<FailureCase> {};

// A failed command still returns a result beside the error, so that its output and exit code reach
// the caller. Both are checked.
TEST_P(DnfFailureTest, ReportsTheFailedCommand) {
  const FailureCase& c = GetParam();
  dnf(c.dnfBody);

  Outcome outcome = c.operation(installer);

  EXPECT_EQ(toolCalls(), testing::callsThroughSudo(path, c.commands));
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.stdoutText, c.stdoutText);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.errorMessage, c.errorMessage);
  EXPECT_EQ(r.action, c.action);
  EXPECT_EQ(r.isDryRun, c.isDryRun);
  // A failure leaves the lists without a value; an empty list would claim that the operation was
  // carried out and found nothing.
  EXPECT_FALSE(r.packagesInstalled.has_value());
  EXPECT_FALSE(r.dependencies.has_value());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, c.error);
}

// Every other command succeeds and prints itself, so an upgrade that went on after the failed
// refresh would show up both in the calls and in the output.
const char* kMakecacheFails =
    "[ \"$1\" = makecache ] && { echo 'Failed to download metadata'; exit 1; }\n"
    "echo \"ran: $*\"";
// The refresh passes and everything after it fails, the simulation included.
const char* kMainFails = "[ \"$1\" = makecache ] && exit 0\necho 'Error: no match'; exit 1";

// In the UpgradeKilled row the stub kills its own shell, so there is no exit status: the result
// carries -1 and the text names the signal.
INSTANTIATE_TEST_SUITE_P(
    Failures, DnfFailureTest,
    ::testing::Values(
        FailureCase{"RefreshStopsUpgrade",
                    [](DnfInstaller& i) { return i.upgrade(); },
                    kMakecacheFails,
                    {{"makecache", kExitOnLock}},
                    "Failed to download metadata\n",
                    1,
                    "Failed to refresh DNF cache: exit status 1",
                    "dnf refresh failed: exit status 1",
                    ""},
        FailureCase{"InstallMultiple",
                    [](DnfInstaller& i) {
                      // The simulation ends with status 1 as well, yet the install is still run:
                      // dnf gives that status for --assumeno anyway, so it is the planned removals
                      // that stop an install, not the status.
                      return i.installMultiple({"foo", "baz"});
                    },
                    kMainFails,
                    {{"install", "--assumeno", "--downloadonly", kExitOnLock, "foo", "baz"},
                     {"install", "-y", kExitOnLock, "foo", "baz"}},
                    "Error: no match\n",
                    1,
                    "DNF install failed: exit status 1",
                    "exit status 1",
                    ""},
        FailureCase{
            "UpdatePackage",
            [](DnfInstaller& i) { return i.updatePackage("foo"); },
            kMainFails,
            {{"upgrade", "--assumeno", kExitOnLock, "foo"}, {"upgrade", "-y", kExitOnLock, "foo"}},
            "Error: no match\n",
            1,
            "DNF upgrade failed: exit status 1",
            "exit status 1",
            ""},
        FailureCase{"UpgradeKilled",
                    [](DnfInstaller& i) { return i.upgrade(); },
                    "[ \"$1\" = makecache ] && exit 0\nkill -KILL $$",
                    {{"makecache", kExitOnLock}, {"upgrade", "-y", kExitOnLock}},
                    "",
                    -1,
                    "DNF upgrade failed: signal: killed",
                    "signal: killed",
                    ""},
        FailureCase{"DryRunWithoutDependencies",
                    [](DnfInstaller& i) { return i.dryRun("nosuch"); },
                    kMainFails,
                    {{"makecache", kExitOnLock},
                     {"install", "--assumeno", "--downloadonly", kExitOnLock, "nosuch"}},
                    "Error: no match\n",
                    1,
                    "DNF dry run failed: exit status 1",
                    "exit status 1",
                    "dry_run",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// dnf ends with status 0 when the package is already at its newest version
// ("Nothing to do."); the rpm database read before and after tells.
TEST_F(DnfInstallerTest, AnUpgradeThatChangesNothingIsAFailure) {
  // Ends with status 0 for the simulation and the upgrade alike and leaves the rpm database
  // untouched.
  dnf("echo 'Dependencies resolved.'; echo 'Nothing to do.'");

  Outcome outcome = installer.updatePackage("foo");

  // Uses the unfiltered calls, because the order of the queries matters here: the name query
  // first, then the simulation, then an rpm query on each side of the real upgrade. Without the
  // first rpm query there would be no version to compare the second with.
  EXPECT_EQ(tools.callLines(),
            (std::vector<std::string>{
                "dnf repoquery --quiet --queryformat %{name} %{arch}\\n -- foo",
                "sudo " + path + " upgrade --assumeno --setopt=exit_on_lock=True foo",
                "dnf upgrade --assumeno --setopt=exit_on_lock=True foo",
                "rpm -q --queryformat "
                "%{NAME}\\t%{ARCH}\\t%|EPOCH?{%{EPOCH}:}|%{VERSION}-%{RELEASE}\\n -- foo",
                "sudo " + path + " upgrade -y --setopt=exit_on_lock=True foo",
                "dnf upgrade -y --setopt=exit_on_lock=True foo",
                "rpm -q --queryformat "
                "%{NAME}\\t%{ARCH}\\t%|EPOCH?{%{EPOCH}:}|%{VERSION}-%{RELEASE}\\n -- foo"}));
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_FALSE(outcome.result->success);
  // Stays empty although the operation is an upgrade, as the action is filled in on success.
  EXPECT_EQ(outcome.result->action, "");
  EXPECT_EQ(outcome.result->stderrText, "nothing installed: foo is still at 1.0-1 (noarch)");
  EXPECT_EQ(outcome.result->errorMessage,
            "DNF upgrade failed: nothing installed: foo is still at 1.0-1 (noarch)");
  EXPECT_FALSE(outcome.result->packagesInstalled.has_value());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, "nothing installed: foo is still at 1.0-1 (noarch)");

  // Of two, the one that changed is reported installed.
  dnf("[ \"$2\" = -y ] || exit 1\n" + packages.installs("baz", "1.2-1"));
  // The stub exits with 1 unless its second word is -y, so the simulation changes nothing and only
  // the real install moves baz from 1.0-1 to 1.2-1. foo stays where it was.
  outcome = installer.installMultiple({"foo", "baz.noarch"});
  // One changed package is enough for success; the unchanged one is mentioned in the result's
  // error output.
  ASSERT_TRUE(outcome.ok());
  // Reported in the form it was asked for, "baz.noarch", although the database was changed under
  // the name baz.
  EXPECT_EQ(outcome.result->packagesInstalled, Args{"baz.noarch"});
  EXPECT_EQ(outcome.result->stderrText, "not installed or updated: foo is still at 1.0-1 (noarch)");
}

// successor obsoletes baz: its simulation's plan replaces baz, so the install
// is refused after it, and a dry run names baz.
TEST_F(DnfInstallerTest, APlanThatRemovesAPackageIsRefusedAndShownInADryRun) {
  const std::string sample = "dnf/dnf-install-dry-successor.stdout";
  // The refresh passes silently, and any other command prints the recorded plan with status 1. The
  // same stub therefore serves the install, the update and the dry run below.
  dnf("[ \"$1\" = makecache ] && exit 0\ncat '" HALVANE_TESTBED_DIR "/samples/" + sample +
      "'; exit 1");

  Outcome install = installer.installMultiple({"successor"});

  // The simulation is the last command: no "install -y" follows it.
  EXPECT_EQ(toolCalls(),
            testing::callsThroughSudo(
                path, {{"install", "--assumeno", "--downloadonly", kExitOnLock, "successor"}}));
  ASSERT_TRUE(install.result.has_value());
  EXPECT_FALSE(install.result->success);
  // The result carries the simulation's output and exit code, since no other command ran that
  // could supply them.
  EXPECT_EQ(install.result->stdoutText, testing::readTestbedSample(sample));
  EXPECT_EQ(install.result->exitCode, 1);
  EXPECT_EQ(install.result->errorMessage,
            "DNF install failed: the install would remove baz: refused before it ran");
  ASSERT_TRUE(install.error.has_value());
  EXPECT_EQ(install.error->message, "the install would remove baz: refused before it ran");

  // The update is refused with the same words, "the install would remove baz"; only the prefix in
  // the result tells the two operations apart.
  Outcome update = installer.updatePackage("successor");
  ASSERT_TRUE(update.error.has_value());
  EXPECT_EQ(update.result->errorMessage,
            "DNF upgrade failed: the install would remove baz: refused before it ran");

  Outcome dryRun = installer.dryRun("successor");
  // A plan without dependencies, but with a removal, is a plan all the same.
  ASSERT_TRUE(dryRun.ok()) << dryRun.error->message;
  EXPECT_TRUE(dryRun.result->success);
  EXPECT_EQ(dryRun.result->exitCode, 1);
  // An empty list and not a missing one: the plan was read and holds no dependencies.
  EXPECT_EQ(dryRun.result->dependencies, Args{});
  EXPECT_EQ(dryRun.result->stderrText, "would remove: baz");
  // The notices are not cleared between the three operations, so this single line also shows that
  // the two refusals wrote none.
  EXPECT_THAT(notices.lines, ElementsAre("<6>would remove: baz"));
  EXPECT_EQ(log.messages(), "");
}

// dnf is told to end at once when another process holds its lock, and is
// run again until the lock is free or the wait is over.
class DnfLockTest : public DnfInstallerTest {
 protected:
  // Builds an installer that tries again every 5 seconds for at most 10. Its sleep function uses
  // this fixture's members, so the installer must not outlive the test.
  DnfInstaller waiting() {
    return DnfInstaller({},
                        LockWait{.bound = std::chrono::seconds(10),
                                 .retryDelay = std::chrono::seconds(5),
                                 .clock = &clock,
                                 .sleep =
                                     [this](std::chrono::seconds s) {
                                       sleeps.push_back(s.count());
                                       // Moves the clock by the time asked for, so the bound is
                                       // reached after two sleeps without any real waiting.
                                       clock.advance(s);
                                       // True tells the wait that a stop request ended it. The
                                       // sleep has just been recorded, so the size is at least 1
                                       // and a stopAfterSleeps of 0 never matches.
                                       return sleeps.size() == stopAfterSleeps;
                                     }},
                        notices.sink());
  }

  // The calls of dnf, without its name query.
  size_t dnfCalls() const {
    // Counts the stub's own entries. The sudo entry for the same command begins with "sudo" and is
    // not counted a second time.
    size_t n = 0;
    for (const auto& call : tools.calls())
      n += call.front() == "dnf" && !isNameQuery(call);
    return n;
  }

  testing::FixedClock clock{Timestamp::fromUnix(1740824130)};
  std::vector<int64_t> sleeps;
  size_t stopAfterSleeps = 0;  // the sleep a stop request ends; 0: none
};

// Prints the lock's holder in two lines, the process number and then its name, and the expected
// messages join them to "process 3161 (sleep)".
const char* const kRpmdbLocked =
    "echo 'Running transaction check'; echo 'Error: RPMDB already locked by 3161'; "
    "echo '  The application with PID 3161 is: sleep'; exit 200";

TEST_F(DnfLockTest, AnUpgradeWaitsUntilTheLockIsFree) {
  // The count is kept in a file because each try is a new shell process that remembers nothing of
  // the last one.
  const std::string tries = testing::shellQuote(tools.scratch().file("tries"));
  // Runs 0 and 1 find the lock held. Run 2 is the simulation getting through, which ends with
  // status 1, and run 3 has -y and installs foo at 1.1-1. That makes the four calls expected
  // below.
  dnf("n=$(cat " + tries + " 2>/dev/null || echo 0); echo $((n + 1)) > " + tries + "\n" +
      "if [ $n -lt 2 ]; then " + kRpmdbLocked + "; fi\n[ \"$2\" = -y ] || exit 1\n" +
      packages.installs("foo", "1.1-1"));
  // Hides the fixture's installer, whose default wait would not use the test clock.
  DnfInstaller installer = waiting();

  Outcome outcome = installer.updatePackage("foo");

  ASSERT_TRUE(outcome.ok()) << outcome.error->message;
  // The simulation waits for the lock; the upgrade then runs once.
  EXPECT_EQ(dnfCalls(), 4u);
  EXPECT_EQ(sleeps, (std::vector<int64_t>{5, 5}));
  EXPECT_EQ(outcome.result->packagesInstalled, Args{"foo"});
  // Announced once, although the installer slept twice.
  EXPECT_THAT(notices.lines,
              ElementsAre("<6>Waiting up to 10 seconds for dnf's RPMDB lock (held by process 3161 "
                          "(sleep))"));
  EXPECT_EQ(log.messages(), "");
}

TEST_F(DnfLockTest, ALockStillHeldAtTheBoundFailsNamingIt) {
  dnf(kRpmdbLocked);
  DnfInstaller installer = waiting();

  Outcome outcome = installer.updatePackage("foo");

  // The tries fall at 0, 5 and 10 seconds. The last is made when the bound is reached, and all
  // three are the simulation, so the real upgrade is never started.
  EXPECT_EQ(dnfCalls(), 3u);
  const std::string error =
      "dnf's RPMDB lock is still held after 10 seconds (by process 3161 (sleep)): exit status 200";
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, error);
  EXPECT_EQ(outcome.result->errorMessage, "DNF upgrade failed: " + error);
  EXPECT_EQ(outcome.result->exitCode, 200);
}

// A dry run needs dnf's lock as well, and waits for it like the installs.
TEST_F(DnfLockTest, ADryRunWaitsForTheLockToo) {
  // The refresh is let through so that the lock is met by the dry install itself. The std::string
  // is needed because two character pointers cannot be added.
  dnf(std::string("[ \"$1\" = makecache ] && exit 0\n") + kRpmdbLocked);
  DnfInstaller installer = waiting();

  Outcome outcome = installer.dryRun("bar");

  EXPECT_EQ(dnfCalls(), 4u);  // the refresh, then three tries
  EXPECT_EQ(sleeps, (std::vector<int64_t>{5, 5}));
  const std::string error =
      "dnf's RPMDB lock is still held after 10 seconds (by process 3161 (sleep)): exit status 200";
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, error);
  ASSERT_TRUE(outcome.result.has_value());
  // The lock message keeps the run error at its end, and the result puts the failed operation in
  // front.
  EXPECT_EQ(outcome.result->errorMessage, "DNF dry run failed: " + error);
  EXPECT_TRUE(outcome.result->isDryRun);
}

TEST_F(DnfInstallerTest, FailedMakecacheOnlyWarnsInDryRun) {
  // The refresh fails, and the dry install prints bar's recorded plan with dnf's usual status 1.
  dnf(std::string(
          "[ \"$1\" = makecache ] && { echo 'Curl error'; exit 1; }\ncat '" HALVANE_TESTBED_DIR
          "/samples/") +
      kDryRunBar + "'; exit 1");

  Outcome outcome = installer.dryRun("bar");

  // The second command shows that the dry run went on after the failed refresh; for upgrade() the
  // same failure is the end.
  EXPECT_EQ(toolCalls(), testing::callsThroughSudo(path, {{"makecache", kExitOnLock},
                                                          {"install", "--assumeno",
                                                           "--downloadonly", kExitOnLock, "bar"}}));
  EXPECT_THAT(notices.lines,
              ElementsAre("<4>Warning: DNF makecache failed (continuing with dry run): exit "
                          "status 1"));
  EXPECT_EQ(log.messages(), "");
  EXPECT_FALSE(outcome.error.has_value());
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_TRUE(outcome.result->success);
  // The refresh leaves no trace in the result.
  EXPECT_EQ(outcome.result->stdoutText, testing::readTestbedSample(kDryRunBar));
  EXPECT_THAT(outcome.result->dependencies.value_or(Args{"absent"}),
              ElementsAre("libbar-a", "libbar-b"));
}

TEST_F(DnfInstallerTest, DryRunWithNothingToDoGivesAnEmptyList) {
  // Ends with status 0, so the success here rests on the exit status and not on dependencies found
  // in the output.
  dnf("cat '" HALVANE_TESTBED_DIR "/samples/dnf/dnf-install-dry-foo.stdout'");

  Outcome outcome = installer.dryRun("foo");

  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_TRUE(outcome.result->success);
  EXPECT_EQ(outcome.result->exitCode, 0);
  // Checked apart from the emptiness, because callers can tell "nothing needed" from "not known".
  ASSERT_TRUE(outcome.result->dependencies.has_value());
  EXPECT_THAT(*outcome.result->dependencies, IsEmpty());
}

// The time covers the refresh as well as the dry install.
TEST_F(DnfInstallerTest, DryRunDurationCountsFromBeforeMakecache) {
  // The refresh and the dry install sleep 0.6 seconds each, together 1.2, so a count of at least 1
  // is reached when both are timed. The name query would not add to it, as it exits before the
  // body.
  dnf("sleep 0.6");

  Outcome outcome = installer.dryRun("foo");

  ASSERT_TRUE(outcome.result.has_value());
  // A lower bound only, since a busy machine may take longer.
  EXPECT_GE(outcome.result->durationSeconds, 1);
}

}  // namespace
}  // namespace halvane::installer
