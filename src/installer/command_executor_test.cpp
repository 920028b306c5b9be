/*
 * Runs the executor against stub tools and compares three records of each command: the calls the
 * stubs saw, the text written to the terminal, and the returned CommandRun. Commands that run must
 * leave an audit line whether they succeed or fail, while refused or unfound ones must leave
 * neither a call nor a line. The tests change process-wide state such as PATH and the working
 * directory, which scoped helpers or explicit steps put back. The case without sudo depends on who
 * runs the tests: as root it also forks a child that gives up its rights.
 */
#include "installer/command_executor.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os/terminal.h"
#include "support/scoped_env.h"
#include "support/stub_tools.h"

namespace halvane::installer {
namespace {

using ::testing::IsEmpty;
using Calls = std::vector<std::vector<std::string>>;

// The sudo stub records its call and then runs its arguments, so one command shows up twice in
// `calls()`: first as sudo with the full path, then as the tool itself.
class SecureCommandExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override { tools.addPassThroughSudo(); }

  testing::StubTools tools;
  terminal::Capture terminal;
  SecureCommandExecutor executor;
};

TEST_F(SecureCommandExecutorTest, RunsTheToolUnderSudoByFullPathWithCombinedOutput) {
  // The body writes to standard output, standard error and standard output again, so the expected
  // text proves both that the streams are combined and that their order is kept.
  const std::string aptGet = tools.add("apt-get", "echo out; echo err >&2; echo out2");

  CommandRun run = executor.executeCommand("apt-get", {"install", "-y", "foo bar", "baz"});

  // Every argument arrives as one argument; sudo gets the resolved path.
  EXPECT_EQ(tools.calls(), (Calls{{"sudo", aptGet, "install", "-y", "foo bar", "baz"},
                                  {"apt-get", "install", "-y", "foo bar", "baz"}}));
  // And the audit line shows it as one.
  EXPECT_EQ(terminal.text(),
            "[AUDIT] Executing command: sudo " + aptGet + " install -y \"foo bar\" baz\n");
  EXPECT_TRUE(run.ok());
  EXPECT_TRUE(run.result.success);
  EXPECT_EQ(run.result.stdoutText, "out\nerr\nout2\n");
  EXPECT_EQ(run.result.stderrText, "");
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.result.errorMessage, "");
  // The installers complete these.
  EXPECT_EQ(run.result.durationSeconds, 0);
  EXPECT_EQ(run.result.action, "");
  EXPECT_FALSE(run.result.packagesInstalled.has_value());
  EXPECT_FALSE(run.result.dependencies.has_value());
}

// An argument that is no plain word is quoted with its control characters
// escaped, so the audit line stays one line that tells every argument apart.
TEST_F(SecureCommandExecutorTest, AuditLineCannotBeForged) {
  const std::string aptGet = tools.add("apt-get");

  // The three odd arguments are a line break followed by a false audit line, a terminal escape
  // sequence, and an empty argument that would vanish if it were not quoted.
  CommandRun run = executor.executeCommand(
      "apt-get", {"install", "-y", "x\n2026/01/01 00:00:00 [AUDIT] forged", "\x1b[2J", ""});

  EXPECT_TRUE(run.ok());
  // In the raw string the backslashes are literal characters, as the audit line must show them.
  // The only real line break is the separate "\n" at the end.
  EXPECT_EQ(terminal.text(),
            "[AUDIT] Executing command: sudo " + aptGet +
                R"( install -y "x\n2026/01/01 00:00:00 [AUDIT] forged" "\x1b[2J" "")"
                "\n");
}

// One way for a tool to fail: `body` is the shell text of the stub, and the other fields are what
// the run must report for it.
struct FailedRunCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* body;
  int64_t exitCode;
  const char* error;
  const char* output;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failing case would be printed as raw bytes.
void PrintTo(const FailedRunCase& c, std::ostream* os) {
  *os << c.name;
}

class FailedRunTest : public SecureCommandExecutorTest,
                      public ::testing::WithParamInterface<FailedRunCase> {};

// The audit line is written before the run, so its text is the same for every case, however the
// tool ends.
TEST_P(FailedRunTest, ReportsTheRunErrorAndStillAudits) {
  const FailedRunCase& c = GetParam();
  const std::string aptGet = tools.add("apt-get", c.body);

  CommandRun run = executor.executeCommand("apt-get", {"update"});

  EXPECT_EQ(terminal.text(), "[AUDIT] Executing command: sudo " + aptGet + " update\n");
  EXPECT_FALSE(run.result.success);
  EXPECT_EQ(run.result.exitCode, c.exitCode);
  EXPECT_EQ(run.result.stdoutText, c.output);
  EXPECT_EQ(run.result.stderrText, "");
  // The cause is given twice, bare in the error and prefixed here: "Command execution failed: exit
  // status 100".
  EXPECT_EQ(run.result.errorMessage, std::string("Command execution failed: ") + c.error);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->message, c.error);
}

// In the last case the stub's shell kills itself through `$$`. There is then no exit status, so -1
// is reported, and what was printed before the signal is still kept.
INSTANTIATE_TEST_SUITE_P(Runs, FailedRunTest,
                         ::testing::Values(
                             FailedRunCase{
                                 "Status100",
                                 "echo 'Reading package lists...'; echo 'E: broken' >&2; exit 100",
                                 100, "exit status 100", "Reading package lists...\nE: broken\n"},
                             FailedRunCase{"Status1", "exit 1", 1, "exit status 1", ""},
                             FailedRunCase{"KilledBySignal", "echo started; kill -KILL $$", -1,
                                           "signal: killed", "started\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecureCommandExecutorTest, RefusedCommandRunsNothingAndWritesNoAuditLine) {
  // The tool exists, so only validation can be the reason that nothing runs.
  tools.add("apt-get");

  CommandRun run = executor.executeCommand("apt-get", {"install", "foo"});

  EXPECT_THAT(tools.calls(), IsEmpty());
  EXPECT_EQ(terminal.text(), "");
  EXPECT_FALSE(run.result.success);
  EXPECT_EQ(run.result.errorMessage,
            "Command validation failed: apt-get install must include -y or --yes flag");
  EXPECT_EQ(run.result.stdoutText, "");
  // The exit code keeps its default because no process ran. A 0 alone therefore does not mean
  // success; `success` or `error` has to be looked at.
  EXPECT_EQ(run.result.exitCode, 0);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->message,
            "command validation failed: apt-get install must include -y or --yes flag");
}

TEST_F(SecureCommandExecutorTest, ToolMissingFromPathRunsNothing) {
  // Leaves only the stub directory on the search path, so that a dnf installed on the host cannot
  // be found.
  testing::ScopedEnv onlyStubs("PATH", tools.dir());

  // The command passes validation, which comes first, and so reaches the lookup that fails.
  CommandRun run = executor.executeCommand("dnf", {"makecache"});

  EXPECT_THAT(tools.calls(), IsEmpty());
  EXPECT_EQ(terminal.text(), "");
  EXPECT_FALSE(run.result.success);
  EXPECT_EQ(run.result.errorMessage, "Command not found: dnf");
  EXPECT_EQ(run.result.exitCode, 0);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->message,
            "command not found: exec: \"dnf\": executable file not found in $PATH");
}

// A tool found only through a relative PATH entry would be chosen by whoever
// controls the working directory.
TEST_F(SecureCommandExecutorTest, ToolFoundOnlyRelativeToWorkingDirectoryIsRefused) {
  tools.add("apt-get");
  // With a null buffer getcwd allocates the string itself, hence the free once the directory has
  // been changed back.
  char* previous = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(tools.scratch().path().c_str()), 0);
  // Declared outside the block so that the result outlives it, while PATH is already restored when
  // the checks run.
  CommandRun run;
  {
    // From the scratch directory, "bin" leads to the stub, so the lookup does have a match; it is
    // refused for its relative path and not for being absent.
    testing::ScopedEnv relative("PATH", "bin");
    run = executor.executeCommand("apt-get", {"update"});
  }
  // The working directory belongs to the whole process, and later tests must not start in a
  // directory that is removed with this one's stubs.
  ASSERT_EQ(::chdir(previous), 0);
  ::free(previous);

  EXPECT_THAT(tools.calls(), IsEmpty());
  EXPECT_EQ(terminal.text(), "");
  EXPECT_EQ(run.result.errorMessage, "Command not found: apt-get");
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->message,
            "command not found: exec: \"apt-get\": cannot run executable found relative to "
            "current directory");
}

// What one run without sudo on PATH gave, as far as the tests look.
struct RunWithoutSudo {
  int64_t exitCode = 0;
  std::string error;
  std::string audit;
};

RunWithoutSudo runWithoutSudo(const SecureCommandExecutor& executor) {
  // A capture of its own, so that the text holds the audit line of this run alone.
  terminal::Capture audit;
  CommandRun run = executor.executeCommand("apt-get", {"update"});
  return {run.result.exitCode, run.error ? run.error->message : "", audit.text()};
}

// The same, in a child process that has given up root for `uid`; the
// answers come back through a pipe, one per line.
RunWithoutSudo runWithoutSudoAs(uid_t uid, const SecureCommandExecutor& executor) {
  // A process cannot take root back after setuid, so the run happens in a child and only its
  // answer returns.
  int fds[2];
  if (::pipe(fds) != 0) return {.error = "pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The child's exit status tells how far it got: 2 when it could not give up root, 1 when the
    // answer was not written in full, 0 when it was. It leaves through `_exit`, so the parent's
    // cleanup, such as removing temporary directories, does not run twice.
    int status = 2;
    // The group has to change first; after setuid the process no longer has the right to do it.
    if (::setgid(uid) == 0 && ::setuid(uid) == 0) {
      const RunWithoutSudo got = runWithoutSudo(executor);
      const std::string answer = std::to_string(got.exitCode) + "\n" + got.error + "\n" + got.audit;
      status = ::write(fds[1], answer.data(), answer.size()) == ssize_t(answer.size()) ? 0 : 1;
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[512];
  // Reads until the end of the pipe, which comes only because the parent has closed its own write
  // end. Reading before waiting also keeps a child with a long answer from blocking on a full
  // pipe.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {.error = "child failed"};
  // The first line is the exit code, the second the error, and the rest the audit text with its
  // own line break: "1\nE\nA\n" splits into 1, "E" and "A\n". This relies on the error being a
  // single line.
  const size_t first = answer.find('\n');
  const size_t second = answer.find('\n', first + 1);
  return {std::stoll(answer.substr(0, first)), answer.substr(first + 1, second - first - 1),
          answer.substr(second + 1)};
}

// As root the command runs all the same, directly; anyone else still needs
// sudo and fails without it, after the audit line.
TEST_F(SecureCommandExecutorTest, WithoutSudoOnlyRootRunsTheCommandItself) {
  // A second set of stubs, because the fixture's own already holds a sudo; PATH is then narrowed
  // to this one.
  testing::StubTools noSudo;
  const std::string aptGet = noSudo.add("apt-get", "echo \"refreshed $*\"; exit 100");
  // Reachable by an unprivileged user too.
  for (const std::string& dir : {noSudo.scratch().path(), noSudo.dir()})
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  testing::ScopedEnv onlyThere("PATH", noSudo.dir());

  const std::string notFound = "exec: \"sudo\": executable file not found in $PATH";
  // What anyone but root must get: the audit line still names sudo, and the code is 1 because sudo
  // could not be started.
  const RunWithoutSudo unprivileged{1, notFound,
                                    "[AUDIT] Executing command: sudo " + aptGet + " update\n"};
  // An ordinary user can only check this half; the rest needs root.
  if (::geteuid() != 0) {
    const RunWithoutSudo got = runWithoutSudo(executor);
    EXPECT_EQ(got.exitCode, unprivileged.exitCode);
    EXPECT_EQ(got.error, unprivileged.error);
    EXPECT_EQ(got.audit, unprivileged.audit);
    EXPECT_THAT(noSudo.calls(), IsEmpty());
    return;
  }

  terminal::Capture audit;
  CommandRun run = executor.executeCommand("apt-get", {"update"});
  // One call and no sudo entry: the tool was started directly.
  EXPECT_EQ(noSudo.calls(), (Calls{{"apt-get", "update"}}));
  EXPECT_EQ(audit.text(),
            "[AUDIT] Executing command: " + aptGet + " update (as root, without sudo)\n");
  // The tool's outcome is taken exactly as under sudo.
  EXPECT_FALSE(run.result.success);
  EXPECT_EQ(run.result.stdoutText, "refreshed update\n");
  EXPECT_EQ(run.result.exitCode, 100);
  EXPECT_EQ(run.result.errorMessage, "Command execution failed: exit status 100");
  ASSERT_TRUE(run.error.has_value());
  EXPECT_EQ(run.error->message, "exit status 100");

  constexpr uid_t kNobody = 65534;
  const RunWithoutSudo got = runWithoutSudoAs(kNobody, executor);
  EXPECT_EQ(got.exitCode, unprivileged.exitCode);
  EXPECT_EQ(got.error, unprivileged.error);
  EXPECT_EQ(got.audit, unprivileged.audit);
  // The stubs still count only the call root made above, so the child's attempt never reached
  // apt-get.
  EXPECT_EQ(noSudo.calls().size(), 1u) << "nothing more ran";
}

}  // namespace
}  // namespace halvane::installer
