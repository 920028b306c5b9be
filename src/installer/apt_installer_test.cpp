/*
 * Runs AptInstaller against a stub apt-get, a shell script whose body each test writes, and
 * against a stub package database, then compares the recorded calls, the audit lines on the
 * terminal and the returned Outcome. The fixture owns the stubs, and a test installs its apt-get
 * through aptGet() before it starts an operation, because the expected calls are built from the
 * path that this call stores. Three parameterized suites cover success, failure and the check
 * against the database, each from a table of cases. The lock tests build an installer of their own
 * with a hand-moved clock and a recorded sleep, so waits of several seconds take no real time.
 */
#include "installer/apt_installer.h"

#include <functional>
#include <iterator>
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

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Args = std::vector<std::string>;
using Operation = std::function<Outcome(AptInstaller&)>;

// Relative to the testbed's samples directory. The stub apt-get prints this file and the success
// test reads it again as the expected stdout, so both must name the same sample.
const std::string kDryRunBar = "apt/apt-get-dry-run-bar.stdout";
// What the installs and the upgrade pass to wait for dpkg's lock.
const char* const kLockWait = "DPkg::Lock::Timeout=300";
// What every command passes, so that no name is read as a pattern.
const char* const kPatternOnly = "APT::Cmd::Pattern-Only=true";

// Shared by the suites below. Members are built in the order they are declared and `packages`
// takes `tools`, so `tools` has to stay above it.
class AptInstallerTest : public ::testing::Test {
 protected:
  // The commands run through sudo. The stub sudo is recorded as a call and then runs its
  // arguments, so one package command shows up as two calls, sudo's and apt-get's.
  void SetUp() override { tools.addPassThroughSudo(); }

  // The stub apt-get with the given behaviour; remembers its path.
  void aptGet(const std::string& body) { path = tools.add("apt-get", body); }

  // The tool calls, without the package database's queries.
  std::vector<testing::Call> toolCalls() const {
    // Reading the database also starts programs (apt-config and dpkg-query). Left in, they would
    // have to be listed in the expected commands of each case.
    return testing::StubPackages::withoutQueries(tools.calls());
  }

  // Answers every command (an install installs its names at 2.0), and a dry
  // run with the real output of bar's.
  std::string succeedingAptGet() const {
    // The case looks at the first two arguments, so only "install --dry-run" gets the sample;
    // "update -o" and "install --only-upgrade" reach the default branch and echo their arguments.
    // The second test looks at the first argument alone, so an --only-upgrade run changes the
    // database too, which the installer needs to see before it reports success.
    return "case \"$1 $2\" in\n"
           "  'install --dry-run') cat '" HALVANE_TESTBED_DIR "/samples/" +
           kDryRunBar +
           "' ;;\n"
           "  *) echo \"ran: $*\" ;;\n"
           "esac\n"
           "if [ \"$1\" = install ]; then\n" +
           packages.installsArguments("2.0") + "fi";
  }

  // Holds the stub programs and the record of their calls.
  testing::StubTools tools;
  // The state before each run: foo and baz are installed and bar is not. An install at 2.0
  // therefore counts as a change for foo and baz, and an update of bar finds nothing to update.
  testing::StubPackages packages{tools, {{"foo", "1.0"}, {"baz", "2:1.0-1"}}};
  // Collects what the installer prints to the terminal, which the tests compare with the audit
  // lines.
  terminal::Capture terminal;
  // Built with the default lock wait, whose bound of 5 minutes appears as the 300 in kLockWait.
  AptInstaller installer;
  // Empty until aptGet() has run; the expected calls and audit lines are built from it.
  std::string path;
};

// One operation that succeeds, with the commands it must run and the result it must give.
struct SuccessCase {
  const char* name;
  Operation operation;
  // The arguments of each command alone; callsThroughSudo and auditLines add what comes before
  // them.
  std::vector<Args> commands;
  std::string stdoutText;  // empty: the bar sample
  std::string action;
  // nullopt means that the result carries no list at all, which differs from an empty list.
  model::StringList packagesInstalled;
  // Set for a dry run and nullopt for the other operations.
  model::StringList dependencies;
  bool isDryRun = false;
};

// GoogleTest finds this function by its argument type and prints the case's name with it;
// otherwise a failing case would be shown as the raw bytes of the struct.
void PrintTo(const SuccessCase& c, std::ostream* os) {
  *os << c.name;
}

class AptOperationTest : public AptInstallerTest,
                         public ::testing::WithParamInterface<SuccessCase> {};

// The stub answers every command with success, so the whole sequence of an operation runs.
TEST_P(AptOperationTest, RunsItsCommandsInOrderAndFillsTheResult) {
  const SuccessCase& c = GetParam();
  aptGet(succeedingAptGet());
  AptInstaller& subject = installer;

  Outcome outcome = c.operation(subject);

  // Compares the complete lists, so a missing, additional or reordered command fails the test as
  // well as a wrong argument.
  EXPECT_EQ(toolCalls(), testing::callsThroughSudo(path, c.commands));
  EXPECT_EQ(terminal.text(), testing::auditLines(path, c.commands));
  // The message is evaluated only when the check fails, that is when an error exists, so reading
  // through the empty optional does not happen on success.
  EXPECT_FALSE(outcome.error.has_value()) << outcome.error->message;
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.errorMessage, "");
  // Only the last command's output is kept.
  EXPECT_EQ(r.stdoutText,
            c.stdoutText.empty() ? testing::readTestbedSample(kDryRunBar) : c.stdoutText);
  EXPECT_EQ(r.stderrText, "");
  EXPECT_EQ(r.exitCode, 0);
  // Counted in whole seconds, and the stubs finish in well under one.
  EXPECT_EQ(r.durationSeconds, 0);
  EXPECT_EQ(r.action, c.action);
  EXPECT_EQ(r.packagesInstalled, c.packagesInstalled);
  EXPECT_FALSE(r.containersUpdated.has_value());
  EXPECT_EQ(r.dependencies, c.dependencies);
  EXPECT_EQ(r.isDryRun, c.isDryRun);
}

// The table shows which settings go where: the pattern option is in every command, the lock
// timeout only in the installs and the upgrade, not in the refresh or the simulation. Names come
// last, after the settings. An update of one package starts without a refresh, and an upgrade
// names no packages, so it reports no list of installed ones.
INSTANTIATE_TEST_SUITE_P(
    Operations, AptOperationTest,
    ::testing::Values(
        SuccessCase{
            "InstallMultiple",
            [](AptInstaller& i) {
              // The stub moves both names to 2.0, so both come back as installed, in the order in
              // which they were given.
              return i.installMultiple({"foo", "baz"});
            },
            {{"update", "-o", kPatternOnly},
             {"install", "-y", "--no-remove", "-o", kPatternOnly, "-o", kLockWait, "foo", "baz"}},
            "ran: install -y --no-remove -o APT::Cmd::Pattern-Only=true -o DPkg::Lock::Timeout=300 "
            "foo baz\n",
            "",
            Args{"foo", "baz"},
            std::nullopt},
        SuccessCase{"Install",
                    [](AptInstaller& i) { return i.install("foo"); },
                    {{"update", "-o", kPatternOnly},
                     {"install", "-y", "--no-remove", "-o", kPatternOnly, "-o", kLockWait, "foo"}},
                    "ran: install -y --no-remove -o APT::Cmd::Pattern-Only=true -o "
                    "DPkg::Lock::Timeout=300 foo\n",
                    "",
                    Args{"foo"},
                    std::nullopt},
        SuccessCase{"UpdatePackageRunsNoRefresh",
                    [](AptInstaller& i) { return i.updatePackage("foo"); },
                    {{"install", "--only-upgrade", "-y", "--no-remove", "-o", kPatternOnly, "-o",
                      kLockWait, "foo"}},
                    "ran: install --only-upgrade -y --no-remove -o APT::Cmd::Pattern-Only=true -o "
                    "DPkg::Lock::Timeout=300 foo\n",
                    "update",
                    Args{"foo"},
                    std::nullopt},
        SuccessCase{"Upgrade",
                    [](AptInstaller& i) { return i.upgrade(); },
                    {{"update", "-o", kPatternOnly},
                     {"upgrade", "-y", "--no-remove", "-o", kPatternOnly, "-o", kLockWait}},
                    "ran: upgrade -y --no-remove -o APT::Cmd::Pattern-Only=true -o "
                    "DPkg::Lock::Timeout=300\n",
                    "upgrade",
                    std::nullopt,
                    std::nullopt},
        SuccessCase{"DryRun",
                    [](AptInstaller& i) { return i.dryRun("bar"); },
                    {{"update", "-o", kPatternOnly},
                     {"install", "--dry-run", "--yes", "-o", kPatternOnly, "bar"}},
                    "",
                    "dry_run",
                    std::nullopt,
                    Args{"libbar-a", "libbar-b"},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// One operation that fails, with the commands run up to the failure and both texts that describe
// it.
struct FailureCase {
  const char* name;
  Operation operation;
  // The script of the stub apt-get; it has to tell the refresh from the main command by its first
  // argument.
  std::string aptGetBody;
  // Ends with the command that failed; for a failed refresh that is the update alone.
  std::vector<Args> commands;
  std::string stdoutText;
  // The tool's own status, or -1 when a signal ended it and there is no status.
  int64_t exitCode;
  // The result's text, which begins with the operation's failure text from kAptTool, or with the
  // refresh's own when the refresh failed.
  std::string errorMessage;
  // The error's text: the bare cause for a main command, but "apt-get update failed: " and the
  // cause for a refresh.
  std::string error;
  // Empty for failures, except that a dry run whose main command ran still says "dry_run".
  std::string action;
  bool isDryRun = false;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class AptFailureTest : public AptInstallerTest,
                       public ::testing::WithParamInterface<FailureCase> {};

// A failed operation still returns a result next to the error, so that the tool's output and
// status are kept; the lists of packages and dependencies stay absent.
TEST_P(AptFailureTest, StopsAndReportsTheFailedCommand) {
  const FailureCase& c = GetParam();
  aptGet(c.aptGetBody);

  Outcome outcome = c.operation(installer);

  EXPECT_EQ(toolCalls(), testing::callsThroughSudo(path, c.commands));
  EXPECT_EQ(terminal.text(), testing::auditLines(path, c.commands));
  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.stdoutText, c.stdoutText);
  EXPECT_EQ(r.stderrText, "");
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.errorMessage, c.errorMessage);
  EXPECT_EQ(r.action, c.action);
  EXPECT_EQ(r.isDryRun, c.isDryRun);
  EXPECT_FALSE(r.packagesInstalled.has_value());
  EXPECT_FALSE(r.dependencies.has_value());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, c.error);
}

// Fails the refresh only. A main command run after it would print "ran: ..." and appear among the
// calls, so going on would be noticed. Unlike kListsLocked the message gives no lock path, and the
// cases expect a single update and a plain "exit status 100", with no wait.
const char* kLockedIndex =
    "[ \"$1\" = update ] && { echo 'E: Could not get lock'; exit 100; }\n"
    "echo \"ran: $*\"";
// The refresh succeeds silently and every other command fails. For a dry run the output also lists
// no dependencies, which is what makes it a failure; compare
// FailedDryRunThatStillListsDependenciesIsASuccess.
const char* kMainFails =
    "[ \"$1\" = update ] && exit 0\necho 'E: Unable to locate package'; exit 100";

// The three refresh cases expect the same texts whichever operation started the refresh. The dry
// run is marked as one even when it stops there, though its action is still empty. The killed
// update shows the cause "signal: killed" in place of an exit status.
INSTANTIATE_TEST_SUITE_P(
    Failures, AptFailureTest,
    ::testing::Values(FailureCase{"RefreshStopsUpgrade",
                                  [](AptInstaller& i) { return i.upgrade(); },
                                  kLockedIndex,
                                  {{"update", "-o", kPatternOnly}},
                                  "E: Could not get lock\n",
                                  100,
                                  "Failed to update APT cache: exit status 100",
                                  "apt-get update failed: exit status 100",
                                  ""},
                      FailureCase{"RefreshStopsInstallMultiple",
                                  [](AptInstaller& i) {
                                    return i.installMultiple({"foo", "baz"});
                                  },
                                  kLockedIndex,
                                  {{"update", "-o", kPatternOnly}},
                                  "E: Could not get lock\n",
                                  100,
                                  "Failed to update APT cache: exit status 100",
                                  "apt-get update failed: exit status 100",
                                  ""},
                      FailureCase{"RefreshStopsDryRun",
                                  [](AptInstaller& i) { return i.dryRun("bar"); },
                                  kLockedIndex,
                                  {{"update", "-o", kPatternOnly}},
                                  "E: Could not get lock\n",
                                  100,
                                  "Failed to update APT cache: exit status 100",
                                  "apt-get update failed: exit status 100",
                                  "",
                                  true},
                      FailureCase{"InstallMultiple",
                                  [](AptInstaller& i) {
                                    return i.installMultiple({"foo", "baz"});
                                  },
                                  kMainFails,
                                  {{"update", "-o", kPatternOnly},
                                   {"install", "-y", "--no-remove", "-o", kPatternOnly, "-o",
                                    kLockWait, "foo", "baz"}},
                                  "E: Unable to locate package\n",
                                  100,
                                  "APT install failed: exit status 100",
                                  "exit status 100",
                                  ""},
                      FailureCase{"UpdatePackage",
                                  [](AptInstaller& i) { return i.updatePackage("foo"); },
                                  kMainFails,
                                  {{"install", "--only-upgrade", "-y", "--no-remove", "-o",
                                    kPatternOnly, "-o", kLockWait, "foo"}},
                                  "E: Unable to locate package\n",
                                  100,
                                  "APT update failed: exit status 100",
                                  "exit status 100",
                                  ""},
                      FailureCase{"UpdatePackageKilled",
                                  [](AptInstaller& i) { return i.updatePackage("foo"); },
                                  "kill -KILL $$",
                                  {{"install", "--only-upgrade", "-y", "--no-remove", "-o",
                                    kPatternOnly, "-o", kLockWait, "foo"}},
                                  "",
                                  -1,
                                  "APT update failed: signal: killed",
                                  "signal: killed",
                                  ""},
                      FailureCase{
                          "Upgrade",
                          [](AptInstaller& i) { return i.upgrade(); },
                          kMainFails,
                          {{"update", "-o", kPatternOnly},
                           {"upgrade", "-y", "--no-remove", "-o", kPatternOnly, "-o", kLockWait}},
                          "E: Unable to locate package\n",
                          100,
                          "APT upgrade failed: exit status 100",
                          "exit status 100",
                          ""},
                      FailureCase{"DryRunWithoutDependencies",
                                  [](AptInstaller& i) { return i.dryRun("nosuch"); },
                                  kMainFails,
                                  {{"update", "-o", kPatternOnly},
                                   {"install", "--dry-run", "--yes", "-o", kPatternOnly, "nosuch"}},
                                  "E: Unable to locate package\n",
                                  100,
                                  "APT dry run failed: exit status 100",
                                  "exit status 100",
                                  "dry_run",
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// apt-get ends with status 0 when it skips a name; the dpkg database read
// before and after the run tells what really happened.
struct VerifiedCase {
  const char* name;
  Operation operation;
  // Names the package the stub moves to 2.0; an empty string leaves the database as it was.
  const char* installedByTheRun;  // what the stub apt-get really installs
  bool success;
  // The requested names that changed, spelled as the caller gave them, so "baz:amd64" keeps its
  // architecture.
  model::StringList packagesInstalled;
  // The stub writes nothing to stderr, so this text comes from the installer: it says which names
  // did not change and why. It may be set on a success too, when only some of them changed.
  std::string stderrText;
  std::string errorMessage;  // and the error without its prefix
};

void PrintTo(const VerifiedCase& c, std::ostream* os) {
  *os << c.name;
}

class AptVerifiedTest : public AptInstallerTest,
                        public ::testing::WithParamInterface<VerifiedCase> {};

// The tool reports success in every case, so the difference between the outcomes comes from the
// database alone.
TEST_P(AptVerifiedTest, ReportsWhatTheDatabaseSaysChanged) {
  const VerifiedCase& c = GetParam();
  // The refresh leaves before the echo, so the expected stdout is the main command's line alone.
  std::string body = "[ \"$1\" = update ] && exit 0\necho 'Skipping or installing'\n";
  // Without a package to install nothing is appended, and the script ends with the echo's status
  // 0.
  if (*c.installedByTheRun != '\0') body += packages.installs(c.installedByTheRun, "2.0");
  aptGet(body);

  Outcome outcome = c.operation(installer);

  ASSERT_TRUE(outcome.result.has_value());
  const InstallResult& r = *outcome.result;
  EXPECT_EQ(r.success, c.success);
  EXPECT_EQ(r.stdoutText, "Skipping or installing\n");
  // Stays 0 even when the operation is reported as failed, because it is the tool's own status.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.packagesInstalled, c.packagesInstalled);
  EXPECT_EQ(r.stderrText, c.stderrText);
  EXPECT_EQ(r.errorMessage, c.errorMessage);
  EXPECT_EQ(outcome.error.has_value(), !c.success);
  if (outcome.error) {
    EXPECT_EQ(r.action, "");
    // The prefix is the one of updatePackage, which every failing case of the table uses; a
    // failing install added there would need another.
    EXPECT_EQ("APT update failed: " + outcome.error->message, c.errorMessage);
    EXPECT_EQ(r.stderrText, outcome.error->message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Installs, AptVerifiedTest,
    ::testing::Values(
        VerifiedCase{"UpdateOfAPackageThatIsNotInstalled",
                     [](AptInstaller& i) { return i.updatePackage("bar"); }, "", false,
                     std::nullopt, "nothing installed: bar is not installed",
                     "APT update failed: nothing installed: bar is not installed"},
        VerifiedCase{"UpdateOfAPackageAlreadyAtTheNewestVersion",
                     [](AptInstaller& i) { return i.updatePackage("foo"); }, "", false,
                     std::nullopt, "nothing installed: foo is still at 1.0 (all)",
                     "APT update failed: nothing installed: foo is still at 1.0 (all)"},
        VerifiedCase{"UpdateThatInstalls", [](AptInstaller& i) { return i.updatePackage("foo"); },
                     "foo", true, Args{"foo"}, "", ""},
        VerifiedCase{"InstallOfWhichOnlyOneChanged",
                     [](AptInstaller& i) {
                       return i.installMultiple({"foo", "baz"});
                     },
                     "baz", true, Args{"baz"},
                     "not installed or updated: foo is still at 1.0 (all)", ""},
        // A name with its architecture still names the package.
        VerifiedCase{"ANameWithItsArchitecture",
                     [](AptInstaller& i) { return i.installMultiple({"baz:amd64"}); }, "baz", true,
                     Args{"baz:amd64"}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AptInstallerTest, TheDatabaseIsReadJustBeforeAndAfterTheInstall) {
  aptGet(succeedingAptGet());
  // The path of the status file, in the form of a shell assignment. Its directory must turn up as
  // dpkg-query's --admindir, so the database that is read is the one apt is configured to use.
  tools.prints("apt-config", "STATUS='/srv/root/var/lib/dpkg/status'\n");
  ASSERT_TRUE(installer.installMultiple({"foo"}).ok());
  std::vector<std::string> programs;
  for (const auto& call : tools.calls())
    programs.push_back(call.front());
  // The first four programs are the refresh and the reading before the install, the last four the
  // install and the reading after it. Reading after the refresh keeps the time short in which
  // another process could change the database unnoticed. The queries run without sudo.
  EXPECT_EQ(programs, (std::vector<std::string>{"sudo", "apt-get", "apt-config", "dpkg-query",
                                                "sudo", "apt-get", "apt-config", "dpkg-query"}));
  // Index 3 is the first dpkg-query, after sudo, apt-get and apt-config. The "--" ends the
  // options, so what follows is taken as package names.
  EXPECT_EQ(tools.calls()[3],
            (testing::Call{"dpkg-query", "--admindir=/srv/root/var/lib/dpkg", "-W",
                           "-f=${Package}\\t${Architecture}\\t${Version}\\t${db:Status-Status}\\n",
                           "--", "foo"}));
}

TEST_F(AptInstallerTest, WithoutAnAnswerFromTheDatabaseTheToolIsBelieved) {
  aptGet("exit 0");
  // dpkg-query also ends with a nonzero status when it does not know a name, which is an answer;
  // ended by a signal, it has given none.
  tools.add("dpkg-query", "kill -KILL $$");
  Outcome outcome = installer.updatePackage("foo");
  ASSERT_TRUE(outcome.ok());
  // The stub changed nothing, yet foo is reported: with no reading to compare, the tool's status 0
  // decides and the requested names count as installed.
  EXPECT_EQ(outcome.result->packagesInstalled, Args{"foo"});
}

// Another process holds a lock: apt-get waits for dpkg's itself (the option
// shrinks to what is left of the wait), the installer tries again after a
// lock apt-get does not wait for, and at the bound the failure names the lock.
class AptLockTest : public AptInstallerTest {
 protected:
  // An installer that waits at most 10 seconds and pauses 5 between tries, so a lock that stays
  // held is tried at 0, 5 and 10 seconds. It refers to this fixture's clock, sleeps and notices
  // and must not outlive them; the tests keep it in a local variable that hides the fixture's
  // `installer`.
  AptInstaller waiting() {
    return AptInstaller({},
                        LockWait{.bound = std::chrono::seconds(10),
                                 .retryDelay = std::chrono::seconds(5),
                                 .clock = &clock,
                                 .sleep =
                                     [this](std::chrono::seconds s) {
                                       sleeps.push_back(s.count());
                                       // Moves the time on by the pause. Without it no time would
                                       // pass for the installer, and the bound of a lock that
                                       // stays held would not be reached.
                                       clock.advance(s);
                                       // True tells the installer to stop waiting. The pause is
                                       // recorded first, so the count is at least 1 here and a
                                       // stopAfterSleeps of 0 matches no pause.
                                       return sleeps.size() == stopAfterSleeps;
                                     }},
                        notices.sink());
  }

  // The arguments of each apt-get call.
  std::vector<Args> aptGetCalls() const {
    std::vector<Args> out;
    for (const auto& call : tools.calls()) {
      // Skips sudo's records, which repeat the same command and would count each try twice, and
      // the database queries; the program's name is dropped, leaving the arguments.
      if (call.front() == "apt-get") out.emplace_back(std::next(call.begin()), call.end());
    }
    return out;
  }

  // Stands still except when a pause moves it, so the time the stubs really take does not shorten
  // the wait.
  testing::FixedClock clock{Timestamp::fromUnix(1740824130)};
  std::vector<int64_t> sleeps;
  size_t stopAfterSleeps = 0;  // the sleep a stop request ends; 0: none
  testing::LineSink notices;
  log::Capture logged;  // the installer writes none itself
};

// The path, process number and process name of the first line must come back in the notice and the
// error. The tests put this text between single quotes in a shell script, so it must not contain
// one; the same holds for kDpkgLocked.
const char* const kListsLocked =
    "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 77 (apt-get)\n"
    "E: Unable to lock directory /var/lib/apt/lists/";
const char* const kDpkgLocked =
    "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4711 "
    "(unattended-upgr)\nE: Unable to acquire the dpkg frontend lock "
    "(/var/lib/dpkg/lock-frontend), is another process using it?";

TEST_F(AptLockTest, ARefreshWaitsUntilTheListsAreFree) {
  // The lists are locked for the first two tries.
  const std::string tries = testing::shellQuote(tools.scratch().file("tries"));
  // n is the number of earlier calls, 0 while the file does not exist. The updates with n = 0 and
  // n = 1 fail, the one with n = 2 succeeds, and the upgrade after it no longer depends on the
  // count.
  aptGet("n=$(cat " + tries + " 2>/dev/null || echo 0); echo $((n + 1)) > " + tries + "\n" +
         "if [ \"$1\" = update ] && [ $n -lt 2 ]; then echo '" + kListsLocked +
         "'; exit 100; fi\necho \"ran: $*\"");
  AptInstaller installer = waiting();

  Outcome outcome = installer.upgrade();

  ASSERT_TRUE(outcome.ok()) << outcome.error->message;
  // Each command has a wait of its own.
  EXPECT_EQ(aptGetCalls(), (std::vector<Args>{{"update", "-o", kPatternOnly},
                                              {"update", "-o", kPatternOnly},
                                              {"update", "-o", kPatternOnly},
                                              {"upgrade", "-y", "--no-remove", "-o", kPatternOnly,
                                               "-o", "DPkg::Lock::Timeout=10"}}));
  // The third try comes at 10 seconds, exactly at the bound, and is still made. The upgrade then
  // starts with the full 10 seconds in its option, not with what the refresh left over.
  EXPECT_EQ(sleeps, (std::vector<int64_t>{5, 5}));
  // One notice for the whole wait, although the lock was found held twice.
  EXPECT_THAT(notices.lines,
              ElementsAre("<6>Waiting up to 10 seconds for the lock /var/lib/apt/lists/lock (held "
                          "by process 77 (apt-get))"));
  // The notice goes to the sink passed to the constructor and not to the log as well.
  EXPECT_EQ(logged.messages(), "");
}

TEST_F(AptLockTest, ALockStillHeldAtTheBoundFailsNamingIt) {
  aptGet(std::string("[ \"$1\" = update ] && exit 0\necho '") + kDpkgLocked + "'; exit 100");
  AptInstaller installer = waiting();

  Outcome outcome = installer.installMultiple({"foo"});

  // What is left of the wait, each time the lock was found held.
  EXPECT_EQ(aptGetCalls(), (std::vector<Args>{{"update", "-o", kPatternOnly},
                                              {"install", "-y", "--no-remove", "-o", kPatternOnly,
                                               "-o", "DPkg::Lock::Timeout=10", "foo"},
                                              {"install", "-y", "--no-remove", "-o", kPatternOnly,
                                               "-o", "DPkg::Lock::Timeout=5", "foo"},
                                              {"install", "-y", "--no-remove", "-o", kPatternOnly,
                                               "-o", "DPkg::Lock::Timeout=0", "foo"}}));
  // The error gives the time waited and the holder in front of the last try's own cause.
  const std::string error =
      "the lock /var/lib/dpkg/lock-frontend is still held after 10 seconds (by process 4711 "
      "(unattended-upgr)): exit status 100";
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message, error);
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_FALSE(outcome.result->success);
  EXPECT_EQ(outcome.result->exitCode, 100);
  EXPECT_EQ(outcome.result->errorMessage, "APT install failed: " + error);
  // Three tries printed this text, but the result holds it once: the output is the last try's, not
  // all of them joined.
  EXPECT_EQ(outcome.result->stdoutText, std::string(kDpkgLocked) + "\n");
}

TEST_F(AptLockTest, ARefreshThatNeverGetsTheListsFailsNamingThem) {
  aptGet(std::string("echo '") + kListsLocked + "'; exit 100");
  AptInstaller installer = waiting();

  Outcome outcome = installer.dryRun("bar");

  // Three updates, at 0, 5 and 10 seconds; the simulation itself is not started.
  EXPECT_EQ(aptGetCalls().size(), 3u);
  const std::string error =
      "the lock /var/lib/apt/lists/lock is still held after 10 seconds (by process 77 "
      "(apt-get)): exit status 100";
  ASSERT_TRUE(outcome.error.has_value());
  // The lock's text takes the place of the cause, so the two usual prefixes of a failed refresh
  // still stand in front of it.
  EXPECT_EQ(outcome.error->message, "apt-get update failed: " + error);
  EXPECT_EQ(outcome.result->errorMessage, "Failed to update APT cache: " + error);
  EXPECT_TRUE(outcome.result->isDryRun);
}

// A stop request ends the wait: no further try, and the failure names the
// lock and the time waited.
TEST_F(AptLockTest, AStopEndsTheWait) {
  aptGet(std::string("[ \"$1\" = update ] && exit 0\necho '") + kDpkgLocked + "'; exit 100");
  // The sleep reads this through the fixture, so it takes effect as long as it is set before the
  // operation runs.
  stopAfterSleeps = 1;
  AptInstaller installer = waiting();

  Outcome outcome = installer.installMultiple({"foo"});

  EXPECT_EQ(aptGetCalls().size(), 2u);  // the refresh and one try
  ASSERT_TRUE(outcome.error.has_value());
  // Says 5 seconds, the time really waited, and not the bound of 10.
  EXPECT_EQ(outcome.error->message,
            "the lock /var/lib/dpkg/lock-frontend is still held after 5 seconds (by process 4711 "
            "(unattended-upgr)): exit status 100");
}

// A failure that is not about a lock is not tried again.
TEST_F(AptLockTest, OtherFailuresAreNotRetried) {
  aptGet("echo 'E: Unable to locate package foo'; exit 100");
  AptInstaller installer = waiting();
  EXPECT_FALSE(installer.updatePackage("foo").ok());
  // An update of one package runs no refresh, so this one call is the main command.
  EXPECT_EQ(aptGetCalls().size(), 1u);
  EXPECT_TRUE(sleeps.empty());
}

// A simulation takes no lock, so one that fails is not tried again, even
// when its output names a lock.
TEST_F(AptLockTest, ADryRunRunsOnce) {
  aptGet(std::string("[ \"$1\" = update ] && exit 0\necho '") + kDpkgLocked + "'; exit 100");
  AptInstaller installer = waiting();

  Outcome outcome = installer.dryRun("bar");

  EXPECT_EQ(aptGetCalls(),
            (std::vector<Args>{{"update", "-o", kPatternOnly},
                               {"install", "--dry-run", "--yes", "-o", kPatternOnly, "bar"}}));
  EXPECT_TRUE(sleeps.empty());
  ASSERT_TRUE(outcome.error.has_value());
  // The bare cause: without a wait, the lock named in the output is not brought into the error.
  EXPECT_EQ(outcome.error->message, "exit status 100");
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_EQ(outcome.result->errorMessage, "APT dry run failed: exit status 100");
}

TEST_F(AptInstallerTest, FailedDryRunThatStillListsDependenciesIsASuccess) {
  // Prints the complete plan and then fails, so the status and the output disagree.
  aptGet(std::string("[ \"$1\" = update ] && exit 0\ncat '" HALVANE_TESTBED_DIR "/samples/") +
         kDryRunBar + "'; exit 100");

  Outcome outcome = installer.dryRun("bar");

  EXPECT_FALSE(outcome.error.has_value());
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_TRUE(outcome.result->success);
  // The tool's status is kept as it was, though the outcome is a success.
  EXPECT_EQ(outcome.result->exitCode, 100);
  EXPECT_EQ(outcome.result->errorMessage, "");
  // Should the list be missing, the comparison sees "absent" and fails with a readable message;
  // reading an empty optional directly would be undefined.
  EXPECT_THAT(outcome.result->dependencies.value_or(Args{"absent"}),
              ElementsAre("libbar-a", "libbar-b"));
}

TEST_F(AptInstallerTest, DryRunWithoutDependenciesGivesAnEmptyList) {
  aptGet("[ \"$1\" = update ] && exit 0\ncat '" HALVANE_TESTBED_DIR
         "/samples/apt/apt-get-dry-run-foo.stdout'");

  Outcome outcome = installer.dryRun("foo");

  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_TRUE(outcome.result->success);
  EXPECT_TRUE(outcome.result->isDryRun);
  // Present but empty means that the plan was read and needs nothing else; a missing list would
  // mean that there was no plan. The assertion also guards the access below.
  ASSERT_TRUE(outcome.result->dependencies.has_value());
  EXPECT_THAT(*outcome.result->dependencies, IsEmpty());
}

// The time covers the refresh as well as the main command.
TEST_F(AptInstallerTest, DurationCountsFromBeforeTheRefresh) {
  // Refresh and upgrade each take 0.6 seconds. Together they pass the one second expected below,
  // while either alone stays under it.
  aptGet("sleep 0.6");

  Outcome outcome = installer.upgrade();

  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_GE(outcome.result->durationSeconds, 1);
}

TEST_F(AptInstallerTest, AvailableExactlyWhenAptGetIsOnThePath) {
  aptGet("exit 0");
  {
    // The directory of stubs is the whole PATH here, so an apt-get installed on the machine cannot
    // give the answer. The old PATH returns at the end of the block.
    testing::ScopedEnv onlyStubs("PATH", tools.dir());
    EXPECT_TRUE(installer.isAvailable());
  }
  // An existing directory without any program, so the search fails for want of apt-get and not
  // because of a bad PATH.
  testing::TempDir empty;
  testing::ScopedEnv nothing("PATH", empty.path());
  EXPECT_FALSE(installer.isAvailable());
}

}  // namespace
}  // namespace halvane::installer
