/*
 * Drives runProcess, runForOutput, describeDuration and lookPath with real programs, signals and
 * temporary files, and compares the outcomes down to the failure text. Tests of a child's
 * behaviour hand a small script to sh and read back what it printed, while tests of the search
 * build directories, point PATH at them and ask for a tool. PATH, the working directory, the
 * signal mask and standard input belong to the whole test process, so a test that changes one puts
 * it back for those that follow. Tables of cases are run under SCOPED_TRACE, which names the
 * failing case.
 */
#include "platform/os/process.h"

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/log.h"
#include "platform/os/stop_signal.h"
#include "support/captured_fd.h"
#include "support/journal_stream.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using ::halvane::testing::CapturedFd;
using ::halvane::testing::ScopedEnv;
using ::halvane::testing::TempDir;
using Kind = ProcessOutcome::Kind;

// For runs expected to end by themselves: the deadline only keeps a hung child from blocking the
// suite. The rest stays at the defaults of RunLimits, so the grace is 5 seconds, a stop request
// ends the run and failures name the program.
const RunLimits kLimits{.deadline = std::chrono::seconds(30)};

// The script is a single argument after -c, so sh alone interprets it and runProcess passes it
// through untouched. sh itself is looked up on PATH, so a test that replaces PATH must keep sh
// reachable to use this.
ProcessOutcome runShell(const std::string& script, Capture capture = Capture::stdoutAndStderr) {
  return runProcess("sh", {"-c", script}, capture, kLimits);
}

// Runs the test in another working directory and comes back afterwards.
class ScopedCwd {
 public:
  // The old directory is read in the initializer, before chdir changes it. With a null buffer and
  // size 0, glibc's getcwd allocates the string with malloc, hence the free in the destructor.
  explicit ScopedCwd(const std::string& dir) : previous_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // Goes back before freeing, since chdir still reads the string. An object local to a test body
  // is destroyed before the fixture's dir_, so the process has left that directory by the time
  // dir_ is destroyed.
  ~ScopedCwd() {
    EXPECT_EQ(chdir(previous_), 0);
    free(previous_);
  }
  // A copy would free the same buffer a second time.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  char* previous_;
};

TEST(RunProcess, ReportsTheExitStatus) {
  // 0 is the one status that counts as success, and 255 is the largest that an exit status of
  // eight bits can carry.
  for (const int status : {0, 3, 100, 255}) {
    SCOPED_TRACE(status);
    const ProcessOutcome outcome = runShell(fmt::format("echo ran; exit {}", status));
    EXPECT_EQ(outcome.kind, Kind::exited);
    EXPECT_EQ(outcome.exitStatus, status);
    EXPECT_EQ(outcome.exitCode(), status);
    EXPECT_EQ(outcome.succeeded(), status == 0);
    EXPECT_EQ(outcome.failure, Error{status == 0 ? "" : fmt::format("exit status {}", status)});
    EXPECT_EQ(outcome.output, "ran\n");
  }
}

// The shell signals itself through $$, so the process that dies is the direct child whose end is
// reported. The line echoed before the signal must still be in the output.
TEST(RunProcess, ReportsTheSignalThatEndedTheChild) {
  struct Case {
    const char* name;
    int number;
    const char* failure;
  };
  const Case cases[] = {
      {"KILL", SIGKILL, "signal: killed"},
      {"TERM", SIGTERM, "signal: terminated"},
      {"SEGV", SIGSEGV, "signal: segmentation fault"},
      {"INT", SIGINT, "signal: interrupt"},
      {"ABRT", SIGABRT, "signal: aborted"},
      {"HUP", SIGHUP, "signal: hangup"},
      {"USR1", SIGUSR1, "signal: user defined signal 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No core files from the fatal signals.
    const ProcessOutcome outcome =
        runShell(fmt::format("ulimit -c 0; echo before; kill -{} $$", c.name));
    EXPECT_EQ(outcome.kind, Kind::signalled);
    EXPECT_EQ(outcome.signal, c.number);
    // A signal gives -1 rather than the 128 + N a shell would report: SIGKILL is -1 here, not 137.
    EXPECT_EQ(outcome.exitCode(), -1);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.failure, Error{c.failure});
    EXPECT_EQ(outcome.output, "before\n");
  }
}

TEST(RunProcess, SignalsIgnoredByTheAgentAreNotIgnoredByTheChild) {
  // An ignored disposition survives exec; the child must get the default.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  // From here until the disposition is restored the test process itself ignores SIGTERM, so the
  // restore comes before the checks.
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &previous), 0);
  const ProcessOutcome outcome = runShell("kill -TERM $$; echo survived");
  sigaction(SIGTERM, &previous, nullptr);
  // Had the child inherited SIG_IGN, its kill would have had no effect and the script would have
  // gone on to print "survived" and exit with 0.
  EXPECT_EQ(outcome.failure.message, "signal: terminated");
  EXPECT_EQ(outcome.output, "");
}

TEST(RunProcess, SignalsBlockedByTheAgentAreNotBlockedInTheChild) {
  // A blocked mask survives exec too, and so does a handler's signal while the
  // child starts: the child must begin with nothing blocked.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  // grep reads its own status file, so the mask shown is the one it was started with. The field is
  // a hexadecimal bit set in which signal N is bit N - 1: with SIGUSR1 as 10 and SIGTERM as 15, an
  // inherited mask would end in 4200.
  const ProcessOutcome status =
      runProcess("grep", {"^SigBlk:", "/proc/self/status"}, Capture::stdoutOnly, kLimits);
  sigset_t after;
  // One call both restores the old mask and stores the one it replaces, so `after` holds what
  // runProcess left in place.
  pthread_sigmask(SIG_SETMASK, &previous, &after);
  EXPECT_EQ(status.output, "SigBlk:\t0000000000000000\n");
  // The agent's own mask is as it was while the child ran.
  EXPECT_EQ(sigismember(&after, SIGTERM), 1);
  EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
}

// The order can be kept only because both streams share one pipe; with a pipe for each, the reader
// could not tell whether "b" came before "c".
TEST(RunProcess, InterleavesStdoutAndStderrInTheOrderWritten) {
  const ProcessOutcome outcome =
      runShell("echo a; echo b >&2; echo c; echo d >&2", Capture::stdoutAndStderr);
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.output, "a\nb\nc\nd\n");
}

TEST(RunProcess, StdoutOnlyDiscardsStderr) {
  // Stands in for the agent's standard error, so that a "b" passed on to it instead of being
  // discarded would show up in its text.
  CapturedFd agentStderr(STDERR_FILENO);
  // The script's status is that of its last command, so the `test -w` makes succeeded() also check
  // that the child's standard error is open for writing, not merely closed.
  const ProcessOutcome outcome =
      runShell("echo a; echo b >&2; echo c; test -w /dev/stderr", Capture::stdoutOnly);
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.output, "a\nc\n");
  EXPECT_EQ(agentStderr.text(), "");
}

TEST(RunProcess, StdinIsTheNullDevice) {
  // Give the agent a standard input with data waiting: the child must not see it.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "leaked\n", 7), 7);
  // With the last write end closed, a child that wrongly got this pipe would read "leaked" and
  // then the end of file, failing the test at once instead of hanging until the deadline.
  close(ends[1]);
  const int savedStdin = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
  close(ends[0]);

  const ProcessOutcome cat = runProcess("cat", {}, Capture::stdoutAndStderr, kLimits);
  // An empty output from cat would also fit some other input without data; the link shows which
  // file descriptor 0 really is.
  const ProcessOutcome link =
      runProcess("readlink", {"/proc/self/fd/0"}, Capture::stdoutOnly, kLimits);

  // Restored before the checks, so that later tests have the original standard input whatever
  // these say.
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  EXPECT_TRUE(cat.succeeded()) << cat.failure.message;
  EXPECT_EQ(cat.output, "");
  EXPECT_EQ(link.output, "/dev/null\n");
}

// The output is far larger than a pipe holds, so the child blocks in write unless the runner reads
// while it runs. Waiting for its end first would stall both sides until the deadline.
TEST(RunProcess, ReadsOutputOfSeveralMegabytesFromBothStreams) {
  const ProcessOutcome outcome =
      runShell("head -c 6000000 /dev/zero; head -c 3000000 /dev/zero >&2; echo end",
               Capture::stdoutAndStderr);
  EXPECT_TRUE(outcome.succeeded()) << outcome.failure.message;
  // 6000000 bytes from one stream, 3000000 from the other and the 4 of "end\n".
  EXPECT_EQ(outcome.output.size(), 9000004u);
  EXPECT_TRUE(outcome.output.ends_with("end\n"));
}

TEST(RunProcess, ChildInheritsNoOtherDescriptor) {
  // A descriptor the agent opened without close-on-exec, at a number the
  // child would otherwise see.
  const int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // dup2 clears close-on-exec on the copy, so descriptor 100 would survive exec unless the runner
  // closes it. The high number lies well above the few a child opens itself, so it cannot be
  // mistaken for one of those.
  ASSERT_EQ(dup2(leaky, 100), 100);
  close(leaky);
  ASSERT_NE(fcntl(100, F_GETFD), -1);

  // Both modes are tried because they set up standard error differently, one with the null device
  // and the other with the pipe.
  for (const Capture capture : {Capture::stdoutOnly, Capture::stdoutAndStderr}) {
    const ProcessOutcome outcome = runProcess("ls", {"/proc/self/fd"}, capture, kLimits);
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure.message;
    std::set<std::string> fds;
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);)
      fds.insert(line);
    // 3 is the directory ls itself is reading.
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"}));
  }
  close(100);
}

TEST(RunProcess, PassesArgumentsVerbatimWithoutAShell) {
  // The first argument is printf's format, which it applies again to each argument left. Every
  // argument thus comes out followed by a bar: the empty one shows as "||", and an expanded "*" or
  // "$(x)" would be seen at once.
  const std::vector<std::string> args = {"%s|", "a b", "\"q\"", "",     "$(x)",
                                         "*",   "'s'", "-n",    "a\\b", "\n"};
  const ProcessOutcome outcome = runProcess("printf", args, Capture::stdoutOnly, kLimits);
  EXPECT_TRUE(outcome.succeeded()) << outcome.failure.message;
  EXPECT_EQ(outcome.output, "a b|\"q\"||$(x)|*|'s'|-n|a\\b|\n|");

  // argv[0] is the program as given.
  const ProcessOutcome cmdline =
      runProcess("cat", {"/proc/self/cmdline"}, Capture::stdoutOnly, kLimits);
  // The kernel ends each argument with a NUL, so the length must be given or the string would stop
  // after "cat": 3 + 1 for the program and 18 + 1 for its argument make 23.
  EXPECT_EQ(cmdline.output, std::string("cat\0/proc/self/cmdline\0", 23));
}

TEST(RunProcess, ReportsWhyAProgramCouldNotStart) {
  TempDir dir;
  // PATH holds one empty directory, so the unknown tool cannot turn up on the host. The other
  // programs contain a slash and do not depend on PATH.
  ScopedEnv path("PATH", dir.makeDir("bin"));
  const std::string notExecutable = dir.write("plain", "#!/bin/sh\necho hi\n", 0644);
  const std::string noInterpreter = dir.write("orphan", "#!/nonexistent/interpreter\n", 0755);
  const std::string noFormat = dir.write("text", "just some text\n", 0755);
  const std::string missing = dir.file("missing");
  struct Case {
    std::string program;
    Error failure;  // the text, and the kind and errno a caller decides by
  };
  // Only the bare name fails in the lookup; the others fail in exec, hence "fork/exec" in their
  // text. For the orphan the script exists and ENOENT is about its interpreter. The text file has
  // no "#!" line, and the runner reports ENOEXEC where a shell would go on to interpret it.
  const Case cases[] = {
      {"no-such-tool",
       {R"(exec: "no-such-tool": executable file not found in $PATH)", ErrorKind::notFound}},
      {notExecutable,
       {"fork/exec " + notExecutable + ": permission denied", ErrorKind::accessDenied, EACCES}},
      {noInterpreter,
       {"fork/exec " + noInterpreter + ": no such file or directory", ErrorKind::notFound, ENOENT}},
      {noFormat, {"fork/exec " + noFormat + ": exec format error", ErrorKind::plain, ENOEXEC}},
      {missing,
       {"fork/exec " + missing + ": no such file or directory", ErrorKind::notFound, ENOENT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const ProcessOutcome outcome = runProcess(c.program, {}, Capture::stdoutAndStderr, kLimits);
    EXPECT_EQ(outcome.kind, Kind::failedToRun);
    EXPECT_EQ(outcome.exitCode(), 1);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.output, "");
    // runForOutput must hand on the same error, kind and errno included, so that its callers can
    // decide by them too.
    EXPECT_EQ(runForOutput(c.program, {}, kLimits).error(), c.failure);
  }
}

TEST(RunProcess, RunsStubsPutFirstOnPath) {
  TempDir dir;
  dir.write("stubs/hostname", "#!/bin/sh\necho \"stub-host $*\"\n", 0755);
  const char* systemPath = std::getenv("PATH");
  // The new value is put together before PATH is replaced, while systemPath still points at the
  // old one. The stub directory comes first, so the stub wins over a hostname installed on the
  // system.
  ScopedEnv path("PATH", dir.file("stubs") + ":" + (systemPath != nullptr ? systemPath : ""));
  EXPECT_EQ(runForOutput("hostname", {"-I"}, kLimits), "stub-host -I\n");
}

TEST(RunForOutput, ReturnsStdoutOrTheFailureText) {
  // Only standard output is returned, and on a failure the "out" printed before it gives way to
  // the error.
  EXPECT_EQ(runForOutput("sh", {"-c", "echo out; echo err >&2"}, kLimits), "out\n");
  EXPECT_EQ(runForOutput("sh", {"-c", "echo out; exit 4"}, kLimits).error().message,
            "exit status 4");
  EXPECT_EQ(runForOutput("sh", {"-c", "kill -KILL $$"}, kLimits).error().message, "signal: killed");
}

// Whether a process is gone, or a zombie its new parent has not reaped yet.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // A process that no longer exists has no stat file, so the stream fails to open and getline
  // fails with it.
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself hold spaces and parentheses, so the state is found from the
  // last one: in "12 (a) b) Z 1" it is the Z two characters after it.
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 2, 1) == "Z";
}

// A process that was sent its end closes its descriptors a moment before it
// is gone: waits for that, at most a few seconds.
bool ended(pid_t pid) {
  // 500 rounds of 10 ms bound the wait to about 5 seconds; a process already gone costs no sleep.
  for (int i = 0; i < 500 && !gone(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop also stops when its rounds run out, so the answer is taken afresh.
  return gone(pid);
}

// The first line of the output as a process id.
pid_t firstLinePid(const std::string& output) {
  // Without a newline the whole output is converted, and text that does not start with a number
  // gives 0, which is no process id to look up.
  return static_cast<pid_t>(std::atoi(output.substr(0, output.find('\n')).c_str()));
}

TEST(RunProcess, ChildLeadsASessionAndProcessGroupOfItsOwn) {
  const ProcessOutcome outcome =
      runProcess("cat", {"/proc/self/stat"}, Capture::stdoutOnly, kLimits);
  ASSERT_TRUE(outcome.succeeded()) << outcome.failure.message;
  // pid (comm) state ppid pgrp session ...
  std::istringstream fields(outcome.output.substr(outcome.output.rfind(')') + 2));
  std::string state;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  fields >> state >> parent >> group >> session;
  // atoi stops at the space after the first field, the pid. A leader of its group and session has
  // that same number in both fields.
  const pid_t self = std::atoi(outcome.output.c_str());
  EXPECT_EQ(parent, getpid());
  EXPECT_EQ(group, self);
  EXPECT_EQ(session, self);
}

TEST(RunProcess, EndsTheWholeProcessGroupAtTheDeadline) {
  struct Case {
    const char* what;
    const char* script;  // prints a member of its group that would outlive it
    const char* lastLine;
  };
  // In each script $! is the pid of the background sleep. In the second, sh exits at once, but the
  // sleep still holds the write end of the pipe, so the output does not end and the run lasts
  // until the deadline.
  const Case cases[] = {
      {"a child that hangs", "sleep 1000 & echo $!; echo waiting; wait", "waiting\n"},
      {"a child that ended and left a grandchild holding its output",
       "sleep 1000 & echo $!; echo gone", "gone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log::Capture logged;
    const ProcessOutcome outcome =
        runProcess("sh", {"-c", c.script}, Capture::stdoutAndStderr,
                   {.deadline = std::chrono::milliseconds(300), .name = "apt-get"});
    // This holds for the second case as well, although sh itself had exited with status 0: a run
    // ended by the runner does not count as a success, whatever the child's own status.
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.exitCode(), -1);
    EXPECT_EQ(outcome.failure,
              (Error{.message = "apt-get timed out after 300 ms", .kind = ErrorKind::timedOut}));
    EXPECT_EQ(logged.messages(),
              "⚠️ apt-get timed out after 300 ms: its process group was terminated\n");
    // What came before the deadline is kept.
    EXPECT_THAT(outcome.output, ::testing::EndsWith(c.lastLine));
    const pid_t grandchild = firstLinePid(outcome.output);
    // A 0 must be ruled out first: there is no /proc/0, so ended() would report success without
    // having looked at the grandchild.
    ASSERT_GT(grandchild, 0) << outcome.output;
    EXPECT_TRUE(ended(grandchild));
  }
}

TEST(RunProcess, KillsAGroupThatIgnoresSigtermAfterTheGracePeriod) {
  const ::halvane::testing::ScopedJournal journal;  // a warning there
  log::Capture logged;
  // An ignored signal stays ignored across exec, so the sleeps started by the loop hold out
  // against SIGTERM as the shell does. SIGKILL follows some 400 ms after the start, the deadline
  // plus the grace.
  const ProcessOutcome outcome = runProcess(
      "sh", {"-c", "trap '' TERM; echo $$; while :; do sleep 0.05; done"}, Capture::stdoutOnly,
      {.deadline = std::chrono::milliseconds(200), .grace = std::chrono::milliseconds(200)});
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_EQ(outcome.kind, Kind::signalled);
  EXPECT_EQ(outcome.signal, SIGKILL);
  EXPECT_EQ(outcome.failure,
            (Error{.message = "sh timed out after 200 ms", .kind = ErrorKind::timedOut}));
  EXPECT_EQ(
      logged.text(),
      "<4>⚠️ sh timed out after 200 ms: its process group ignored SIGTERM for 200 ms and was "
      "killed\n");
  // The first line is the shell's own pid here, printed through $$.
  EXPECT_TRUE(ended(firstLinePid(outcome.output)));
}

TEST(RunProcess, ARunWithinItsDeadlineIsNotTouched) {
  log::Capture logged;
  // The grace is far shorter than the 100 ms the script sleeps, so a grace counted from the start
  // instead of from the deadline would kill the child before "done".
  const ProcessOutcome outcome =
      runProcess("sh", {"-c", "sleep 0.1; echo done"}, Capture::stdoutOnly,
                 {.deadline = std::chrono::seconds(20), .grace = std::chrono::milliseconds(1)});
  EXPECT_TRUE(outcome.succeeded()) << outcome.failure.message;
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.output, "done\n");
  EXPECT_EQ(logged.messages(), "");
}

// Once the output has ended the child itself is waited for, deadline and all.
TEST(RunProcess, AChildThatClosesItsOutputIsWaitedForUntilItEnds) {
  struct Case {
    std::string script;
    bool timedOut;
    int exitCode;
  };
  // Closing both streams ends the output at once while the child lives on. The first script then
  // exits within the deadline and its status 3 must still be collected. The second replaces the
  // shell by a sleep that outlasts the 1500 ms, so the deadline must hold during this wait too.
  const Case cases[] = {{"exec >&- 2>&-; sleep 0.3; exit 3", false, 3},
                        {"exec >&- 2>&-; exec sleep 30", true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    log::Capture logged;
    const ProcessOutcome outcome = runProcess(
        "sh", {"-c", c.script}, Capture::stdoutAndStderr,
        {.deadline = std::chrono::milliseconds(1500), .grace = std::chrono::milliseconds(100)});
    EXPECT_EQ(outcome.timedOut, c.timedOut);
    EXPECT_EQ(outcome.exitCode(), c.exitCode);
    EXPECT_EQ(outcome.output, "");
  }
}

// The child asks for the stop itself: SIGTERM to its parent, the agent.
TEST(RunProcess, AStopRequestEndsTheRunsThatMayBeStoppedAndNoNewOneStarts) {
  // Must come before the first run: by default the SIGTERM sent by the script would end the test
  // process.
  ASSERT_TRUE(handleStopSignals(StopMode::graceful));
  // $PPID is the test process, since sh is its direct child. The sleep leaves the runner time to
  // act on the request before "finished" is printed, so that line tells the two settings apart.
  const std::string script = "echo started; kill -TERM $PPID; sleep 1; echo finished";
  struct Case {
    OnStop onStop;
    bool stopped;
    const char* output;
    const char* failure;
  };
  const Case cases[] = {
      {OnStop::terminate, true, "started\n", "tool stopped: the agent is shutting down"},
      {OnStop::finish, false, "started\nfinished\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // The case before leaves its request standing, and with one standing this run would not start.
    clearStopRequest();
    const ProcessOutcome outcome =
        runProcess("sh", {"-c", script}, Capture::stdoutOnly,
                   {.deadline = std::chrono::seconds(30), .onStop = c.onStop, .name = "tool"});
    EXPECT_TRUE(stopRequested());
    EXPECT_EQ(stopSignal(), SIGTERM);
    EXPECT_EQ(outcome.stopped, c.stopped);
    EXPECT_EQ(outcome.succeeded(), !c.stopped);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.failure, Error{c.failure});

    // The request is still set, so neither setting lets a new run begin: OnStop::finish protects
    // only a child already running.
    const ProcessOutcome next = runProcess("sh", {"-c", "echo ran"}, Capture::stdoutOnly,
                                           {.deadline = kLimits.deadline, .onStop = c.onStop});
    EXPECT_EQ(next.kind, Kind::failedToRun);
    EXPECT_EQ(next.exitCode(), 1);
    EXPECT_EQ(next.failure, Error{"sh not started: the agent is shutting down"});
    EXPECT_EQ(next.output, "");
  }
  // Otherwise runs in later tests of this process would be refused as well.
  clearStopRequest();
}

TEST(DescribeDuration, NamesTheLargestWholeUnit) {
  using std::chrono::milliseconds;
  // A larger unit is used only when it divides the duration evenly: 90 minutes is not a whole
  // number of hours and stays in minutes, while 60 minutes read "1 hour". A count of 1 takes the
  // singular.
  const std::pair<milliseconds, const char*> cases[] = {
      {std::chrono::hours(1), "1 hour"},        {std::chrono::minutes(90), "90 minutes"},
      {std::chrono::minutes(10), "10 minutes"}, {std::chrono::seconds(1), "1 second"},
      {std::chrono::seconds(30), "30 seconds"}, {milliseconds(250), "250 ms"},
  };
  for (const auto& [duration, text] : cases)
    EXPECT_EQ(describeDuration(duration), text);
}

// Gives each test a directory tree of its own and a PATH that points into it. path_ is declared
// after dir_ and so destroyed first: the override of PATH ends before the directories it names are
// given up.
class LookPathTest : public ::testing::Test {
 protected:
  // emplace destroys the override in place before it builds the next, so a second call starts from
  // the original PATH and not from the value set by the first.
  void setPath(const std::string& value) { path_.emplace("PATH", value); }

  TempDir dir_;

 private:
  // Empty until setPath is called, which leaves PATH alone up to then.
  std::optional<ScopedEnv> path_;
};

TEST_F(LookPathTest, TakesTheFirstExecutableRegularFile) {
  // One candidate for each rule, in PATH order: a file without execute permission and a directory
  // are passed over, the third is the match, and the fourth shows that the search stops there.
  dir_.write("plain/tool", "#!/bin/sh\n", 0644);
  dir_.makeDir("folder/tool");
  const std::string wanted = dir_.write("exec/tool", "#!/bin/sh\n", 0755);
  dir_.write("later/tool", "#!/bin/sh\n", 0755);
  dir_.makeDir("link");
  ASSERT_EQ(symlink(wanted.c_str(), dir_.file("link/tool").c_str()), 0);

  setPath(dir_.file("plain") + ":" + dir_.file("folder") + ":" + dir_.file("exec") + ":" +
          dir_.file("later"));
  EXPECT_EQ(lookPath("tool"), wanted);
  EXPECT_TRUE(onPath("tool"));

  // A trailing slash does not double up; a symbolic link counts as its target.
  setPath(dir_.file("exec") + "/");
  EXPECT_EQ(lookPath("tool"), wanted);
  setPath(dir_.file("link"));
  // The path returned is that of the link, not of the file it leads to.
  EXPECT_EQ(lookPath("tool"), dir_.file("link/tool"));
}

TEST_F(LookPathTest, ReportsNothingFound) {
  dir_.write("plain/tool", "#!/bin/sh\n", 0644);
  dir_.makeDir("folder/tool");
  setPath(dir_.file("plain") + ":" + dir_.file("folder") + ":/nonexistent");
  EXPECT_EQ(lookPath("tool").error(),
            (Error{R"(exec: "tool": executable file not found in $PATH)", ErrorKind::notFound}));
  EXPECT_FALSE(onPath("tool"));
  EXPECT_EQ(lookPath("").error().message, R"(exec: "": executable file not found in $PATH)");
  // A quote within the name is escaped by a backslash, so the end of the quoted name stays clear.
  EXPECT_EQ(lookPath("we\"ird").error().message,
            R"(exec: "we\"ird": executable file not found in $PATH)");

  // The first value sets PATH to an empty string, the second has no value and stands for an unset
  // PATH. sh is asked for because a fallback to some default path would find it.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv path("PATH", value);
    EXPECT_EQ(lookPath("sh").error().message, R"(exec: "sh": executable file not found in $PATH)");
  }
}

TEST_F(LookPathTest, RefusesAMatchRelativeToTheWorkingDirectory) {
  dir_.write("tool", "#!/bin/sh\n", 0755);
  dir_.write("rel/tool", "#!/bin/sh\n", 0755);
  const std::string absolute = dir_.write("abs/tool", "#!/bin/sh\n", 0755);
  const std::string abs = dir_.file("abs");
  // Makes the empty, "." and "rel" entries lead into dir_, where a tool waits in each place.
  ScopedCwd cwd(dir_.path());
  const std::string refused =
      R"(exec: "tool": cannot run executable found relative to current directory)";
  struct Case {
    std::string path;
    std::string result;  // the path found, or the error
  };
  // What counts is the entry of the first match. A leading empty entry matches in the working
  // directory and is refused although abs follows, whereas in abs + "::" the empty entries come
  // after the match. "missing" is relative but holds no tool, so the search goes on. "abs/../rel"
  // does not start with a slash and is relative too.
  const Case cases[] = {
      {":" + abs, refused},         {abs + "::", absolute},  {"rel:" + abs, refused},
      {"./rel:" + abs, refused},    {".:" + abs, refused},   {abs + ":", absolute},
      {"missing:" + abs, absolute}, {"abs/../rel", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    setPath(c.path);
    const Result<std::string> found = lookPath("tool");
    EXPECT_EQ(found ? *found : found.error().message, c.result);
  }
}

// Each step changes the files or PATH after the lookups before it, whose
// finds are remembered, and says what the next lookup must find.
TEST_F(LookPathTest, ARememberedFindHoldsOnlyWhilePathAndTheFileFoundStayTheSame) {
  const std::string first = dir_.write("first/tool", "#!/bin/sh\n", 0755);
  const std::string second = dir_.write("second/tool", "#!/bin/sh\n", 0755);
  const std::string both = dir_.file("first") + ":" + dir_.file("second");
  const std::string notFound = R"(exec: "tool": executable file not found in $PATH)";
  // Another file takes the name, the way package managers install one.
  auto replaceFirst = [&](mode_t mode) {
    const std::string next = dir_.write("first/tool.new", "#!/bin/sh\n", mode);
    ASSERT_EQ(rename(next.c_str(), first.c_str()), 0);
  };
  struct Step {
    std::string what;
    std::function<void()> change;
    std::string result;  // the path found, or the error
  };
  // The steps build on one another and must keep their order: "back again" needs the removal
  // before it, for example. The last two begin with a directory whose parent does not exist
  // either, so its creation must be noticed although there was nothing there at the time of the
  // find.
  const Step steps[] = {
      {"the first lookup", [&] { setPath(both); }, first},
      {"PATH changed", [&] { setPath(dir_.file("second") + ":" + dir_.file("first")); }, second},
      {"PATH as before", [&] { setPath(both); }, first},
      {"replaced by an executable file", [&] { replaceFirst(0755); }, first},
      {"replaced by a file that may not be run", [&] { replaceFirst(0644); }, second},
      {"made executable in place", [&] { ASSERT_EQ(chmod(first.c_str(), 0755), 0); }, first},
      {"no longer executable in place", [&] { ASSERT_EQ(chmod(first.c_str(), 0600), 0); }, second},
      {"executable again", [&] { ASSERT_EQ(chmod(first.c_str(), 0755), 0); }, first},
      {"moved away", [&] { ASSERT_EQ(rename(first.c_str(), dir_.file("elsewhere").c_str()), 0); },
       second},
      {"a directory in its place", [&] { dir_.makeDir("first/tool"); }, second},
      {"the other one removed", [&] { ASSERT_EQ(unlink(second.c_str()), 0); }, notFound},
      {"back again", [&] { dir_.write("second/tool", "#!/bin/sh\n", 0755); }, second},
      {"a missing directory first", [&] { setPath(dir_.file("missing/bin") + ":" + both); },
       second},
      {"the directory made, with the program in it",
       [&] { dir_.write("missing/bin/tool", "#!/bin/sh\n", 0755); }, dir_.file("missing/bin/tool")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Asked twice: the second answer comes from what the first remembered.
    for (int lookup = 0; lookup < 2; ++lookup) {
      const Result<std::string> found = lookPath("tool");
      EXPECT_EQ(found ? *found : found.error().message, step.result);
    }
  }
}

// The working directory can change under a relative entry without PATH
// changing: a find after one is looked for again every time.
TEST_F(LookPathTest, AFindAfterARelativeEntryIsNotRemembered) {
  const std::string absolute = dir_.write("abs/tool", "#!/bin/sh\n", 0755);
  dir_.makeDir("rel");
  ScopedCwd cwd(dir_.path());
  setPath("rel:" + dir_.file("abs"));
  EXPECT_EQ(lookPath("tool"), absolute);
  // PATH reads the same as at the first lookup, yet "rel" now holds the first match. A remembered
  // answer would still be the absolute path instead of the refusal.
  dir_.write("rel/tool", "#!/bin/sh\n", 0755);
  EXPECT_EQ(lookPath("tool").error().message,
            R"(exec: "tool": cannot run executable found relative to current directory)");
}

// A link's target may change where no watch of PATH's directories sees it.
TEST_F(LookPathTest, LinksAreFollowedAgainWhereverTheirTargetsLie) {
  const std::string target = dir_.write("elsewhere/tool", "#!/bin/sh\n", 0644);
  const std::string link = dir_.makeDir("links") + "/tool";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string second = dir_.write("second/tool", "#!/bin/sh\n", 0755);
  setPath(dir_.file("links") + ":" + dir_.file("second"));
  struct Step {
    mode_t targetMode;
    std::string result;
  };
  // A link before the find, then the link found, then before it again.
  for (const Step& step : {Step{0644, second}, Step{0755, link}, Step{0644, second}}) {
    SCOPED_TRACE(step.targetMode);
    // chmod follows the link and changes the target, which lies in "elsewhere", a directory not on
    // PATH. Nothing in "links" itself changes between the steps.
    ASSERT_EQ(chmod(target.c_str(), step.targetMode), 0);
    for (int lookup = 0; lookup < 2; ++lookup)
      EXPECT_EQ(lookPath("tool"), step.result);
  }
}

TEST_F(LookPathTest, ChecksANameWithASlashAsItStands) {
  const std::string executable = dir_.write("tool", "#!/bin/sh\n", 0755);
  const std::string plain = dir_.write("plain", "#!/bin/sh\n", 0644);
  const std::string folder = dir_.makeDir("folder");
  const std::string missing = dir_.file("missing");
  setPath("");  // the search path plays no part
  // Lets "./tool" resolve to the executable written above.
  ScopedCwd cwd(dir_.path());
  struct Case {
    std::string name;
    Result<std::string> result;
  };
  // A name with a slash is the caller's explicit choice, so "./tool" is accepted and comes back as
  // written, where a match through a relative PATH entry would be refused. The failures carry the
  // errno, and their text starts with "exec:" and the quoted name, unlike the "fork/exec" text of
  // runProcess.
  const Case cases[] = {
      {executable, executable},
      {"./tool", "./tool"},
      {plain, std::unexpected(Error{"exec: \"" + plain + "\": permission denied",
                                    ErrorKind::accessDenied, EACCES})},
      {folder, std::unexpected(
                   Error{"exec: \"" + folder + "\": is a directory", ErrorKind::plain, EISDIR})},
      {missing, std::unexpected(Error{
                    "exec: \"" + missing + "\": stat " + missing + ": no such file or directory",
                    ErrorKind::notFound, ENOENT})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lookPath(c.name), c.result);
  }
}

}  // namespace
}  // namespace halvane
