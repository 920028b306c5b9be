#include "platform/process.h"

#include <set>
#include <sstream>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/captured_fd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using ::halvane::testing::CapturedFd;
using ::halvane::testing::ScopedEnv;
using ::halvane::testing::TempDir;
using Kind = ProcessOutcome::Kind;

ProcessOutcome runShell(const std::string& script, Capture capture = Capture::stdoutAndStderr) {
  return runProcess("sh", {"-c", script}, capture);
}

// Runs the test in another working directory and comes back afterwards.
class ScopedCwd {
 public:
  // With a null buffer, getcwd allocates one itself, which this object then owns. The initializer
  // runs before the body, so the old directory is recorded before chdir leaves it.
  explicit ScopedCwd(const std::string& dir) : previous_(getcwd(nullptr, 0)) {
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // Tests create this object after their temporary directory, so it is destroyed first and the
  // process has left that directory before the directory object goes.
  ~ScopedCwd() {
    EXPECT_EQ(chdir(previous_), 0);
    free(previous_);
  }
  // A copy would free the same buffer twice.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  char* previous_;
};

TEST(RunProcess, ReportsTheExitStatus) {
  // 255 is the highest status a child can report, since only eight bits of it reach the parent. Of
  // these values only 0 counts as success and leaves the failure text empty.
  for (const int status : {0, 3, 100, 255}) {
    SCOPED_TRACE(status);
    const ProcessOutcome outcome = runShell(fmt::format("echo ran; exit {}", status));
    EXPECT_EQ(outcome.kind, Kind::exited);
    EXPECT_EQ(outcome.exitStatus, status);
    EXPECT_EQ(outcome.exitCode(), status);
    EXPECT_EQ(outcome.succeeded(), status == 0);
    EXPECT_EQ(outcome.failure, status == 0 ? "" : fmt::format("exit status {}", status));
    EXPECT_EQ(outcome.output, "ran\n");
  }
}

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
  // The shell kills itself, so the signal ends the direct child and not some grandchild whose
  // death sh would turn into an exit status. The exit code is -1 for each of them; which signal it
  // was shows only in the signal field and the text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No core files from the fatal signals.
    const ProcessOutcome outcome =
        runShell(fmt::format("ulimit -c 0; echo before; kill -{} $$", c.name));
    EXPECT_EQ(outcome.kind, Kind::signalled);
    EXPECT_EQ(outcome.signal, c.number);
    EXPECT_EQ(outcome.exitCode(), -1);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.output, "before\n");
  }
}

TEST(RunProcess, SignalsIgnoredByTheAgentAreNotIgnoredByTheChild) {
  // An ignored disposition survives exec; the child must get the default.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &previous), 0);
  // If the ignored disposition reached the child, the kill would have no effect, sh would go on to
  // print "survived" and exit with 0.
  const ProcessOutcome outcome = runShell("kill -TERM $$; echo survived");
  sigaction(SIGTERM, &previous, nullptr);
  EXPECT_EQ(outcome.failure, "signal: terminated");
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
  const ProcessOutcome status =
      runProcess("grep", {"^SigBlk:", "/proc/self/status"}, Capture::stdoutOnly);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, &previous, &after);
  EXPECT_EQ(status.output, "SigBlk:\t0000000000000000\n");
  // The agent's own mask is as it was while the child ran.
  EXPECT_EQ(sigismember(&after, SIGTERM), 1);
  EXPECT_EQ(sigismember(&after, SIGUSR1), 1);
}

TEST(RunProcess, InterleavesStdoutAndStderrInTheOrderWritten) {
  // The four writes alternate between the streams. With a pipe for each stream the reader could
  // not tell their order and might return a, c, b, d.
  const ProcessOutcome outcome =
      runShell("echo a; echo b >&2; echo c; echo d >&2", Capture::stdoutAndStderr);
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.output, "a\nb\nc\nd\n");
}

TEST(RunProcess, StdoutOnlyDiscardsStderr) {
  // Catches anything that reaches the test process's own standard error, where "b" would land if
  // the child had simply inherited that descriptor.
  CapturedFd agentStderr(STDERR_FILENO);
  // The final test decides the script's exit status: it fails if descriptor 2 is closed, so
  // success means the stream leads somewhere writable and was not merely shut.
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
  close(ends[1]);
  const int savedStdin = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
  close(ends[0]);

  const ProcessOutcome cat = runProcess("cat", {}, Capture::stdoutAndStderr);
  const ProcessOutcome link = runProcess("readlink", {"/proc/self/fd/0"}, Capture::stdoutOnly);

  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  EXPECT_TRUE(cat.succeeded()) << cat.failure;
  EXPECT_EQ(cat.output, "");
  EXPECT_EQ(link.output, "/dev/null\n");
}

TEST(RunProcess, ReadsOutputOfSeveralMegabytesFromBothStreams) {
  // Both amounts far exceed what a pipe holds, so the child blocks in write unless the runner
  // reads while it is still running. The total is 6000000 + 3000000 + 4 bytes for "end" and its
  // newline.
  const ProcessOutcome outcome =
      runShell("head -c 6000000 /dev/zero; head -c 3000000 /dev/zero >&2; echo end",
               Capture::stdoutAndStderr);
  EXPECT_TRUE(outcome.succeeded()) << outcome.failure;
  EXPECT_EQ(outcome.output.size(), 9000004u);
  EXPECT_TRUE(outcome.output.ends_with("end\n"));
}

TEST(RunProcess, ChildInheritsNoOtherDescriptor) {
  // A descriptor the agent opened without close-on-exec, at a number the
  // child would otherwise see.
  const int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(dup2(leaky, 100), 100);
  close(leaky);
  ASSERT_NE(fcntl(100, F_GETFD), -1);

  for (const Capture capture : {Capture::stdoutOnly, Capture::stdoutAndStderr}) {
    const ProcessOutcome outcome = runProcess("ls", {"/proc/self/fd"}, capture);
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure;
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
  const std::vector<std::string> args = {"%s|", "a b", "\"q\"", "",     "$(x)",
                                         "*",   "'s'", "-n",    "a\\b", "\n"};
  const ProcessOutcome outcome = runProcess("printf", args, Capture::stdoutOnly);
  EXPECT_TRUE(outcome.succeeded()) << outcome.failure;
  EXPECT_EQ(outcome.output, "a b|\"q\"||$(x)|*|'s'|-n|a\\b|\n|");

  // argv[0] is the program as given.
  const ProcessOutcome cmdline = runProcess("cat", {"/proc/self/cmdline"}, Capture::stdoutOnly);
  EXPECT_EQ(cmdline.output, std::string("cat\0/proc/self/cmdline\0", 23));
}

TEST(RunProcess, ReportsWhyAProgramCouldNotStart) {
  TempDir dir;
  ScopedEnv path("PATH", dir.makeDir("bin"));
  const std::string notExecutable = dir.write("plain", "#!/bin/sh\necho hi\n", 0644);
  const std::string noInterpreter = dir.write("orphan", "#!/nonexistent/interpreter\n", 0755);
  const std::string noFormat = dir.write("text", "just some text\n", 0755);
  const std::string missing = dir.file("missing");
  struct Case {
    std::string program;
    std::string failure;
  };
  const Case cases[] = {
      {"no-such-tool", R"(exec: "no-such-tool": executable file not found in $PATH)"},
      {notExecutable, "fork/exec " + notExecutable + ": permission denied"},
      {noInterpreter, "fork/exec " + noInterpreter + ": no such file or directory"},
      {noFormat, "fork/exec " + noFormat + ": exec format error"},
      {missing, "fork/exec " + missing + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const ProcessOutcome outcome = runProcess(c.program, {}, Capture::stdoutAndStderr);
    EXPECT_EQ(outcome.kind, Kind::failedToRun);
    EXPECT_EQ(outcome.exitCode(), 1);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(runForOutput(c.program, {}).error().message, c.failure);
  }
}

TEST(RunProcess, RunsStubsPutFirstOnPath) {
  TempDir dir;
  dir.write("stubs/hostname", "#!/bin/sh\necho \"stub-host $*\"\n", 0755);
  const char* systemPath = std::getenv("PATH");
  ScopedEnv path("PATH", dir.file("stubs") + ":" + (systemPath != nullptr ? systemPath : ""));
  EXPECT_EQ(runForOutput("hostname", {"-I"}), "stub-host -I\n");
}

TEST(RunForOutput, ReturnsStdoutOrTheFailureText) {
  EXPECT_EQ(runForOutput("sh", {"-c", "echo out; echo err >&2"}), "out\n");
  EXPECT_EQ(runForOutput("sh", {"-c", "echo out; exit 4"}).error().message, "exit status 4");
  EXPECT_EQ(runForOutput("sh", {"-c", "kill -KILL $$"}).error().message, "signal: killed");
}

// Gives each lookup test its own directory tree and a replaceable PATH. The override is declared
// after the directory and so destroyed before it, which means PATH no longer points into the tree
// when that goes.
class LookPathTest : public ::testing::Test {
 protected:
  // May be called repeatedly in one test: emplace destroys the old override before it builds the
  // next, so the two never overlap.
  void setPath(const std::string& value) { path_.emplace("PATH", value); }

  TempDir dir_;

 private:
  // Empty until setPath is called, so PATH is left alone up to then.
  std::optional<ScopedEnv> path_;
};

TEST_F(LookPathTest, TakesTheFirstExecutableRegularFile) {
  dir_.write("plain/tool", "#!/bin/sh\n", 0644);
  dir_.makeDir("folder/tool");
  const std::string wanted = dir_.write("exec/tool", "#!/bin/sh\n", 0755);
  dir_.write("later/tool", "#!/bin/sh\n", 0755);
  dir_.makeDir("link");
  ASSERT_EQ(symlink(wanted.c_str(), dir_.file("link/tool").c_str()), 0);

  // The first two entries hold a "tool" that does not qualify, one without execute permission and
  // one a directory, and must be passed over. The last holds a valid one that must lose to the
  // earlier match.
  setPath(dir_.file("plain") + ":" + dir_.file("folder") + ":" + dir_.file("exec") + ":" +
          dir_.file("later"));
  EXPECT_EQ(lookPath("tool"), wanted);
  EXPECT_TRUE(onPath("tool"));

  // A trailing slash does not double up; a symbolic link counts as its target.
  setPath(dir_.file("exec") + "/");
  EXPECT_EQ(lookPath("tool"), wanted);
  setPath(dir_.file("link"));
  // The result is the path of the link itself, not that of its target.
  EXPECT_EQ(lookPath("tool"), dir_.file("link/tool"));
}

TEST_F(LookPathTest, ReportsNothingFound) {
  dir_.write("plain/tool", "#!/bin/sh\n", 0644);
  dir_.makeDir("folder/tool");
  setPath(dir_.file("plain") + ":" + dir_.file("folder") + ":/nonexistent");
  EXPECT_EQ(lookPath("tool").error().message,
            R"(exec: "tool": executable file not found in $PATH)");
  EXPECT_FALSE(onPath("tool"));
  EXPECT_EQ(lookPath("").error().message, R"(exec: "": executable file not found in $PATH)");
  // The name is quoted in the message, with the quote inside it escaped.
  EXPECT_EQ(lookPath("we\"ird").error().message,
            R"(exec: "we\"ird": executable file not found in $PATH)");

  // The first value sets PATH to an empty string, the second removes the variable; both must find
  // nothing, even for sh.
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
  ScopedCwd cwd(dir_.path());
  const std::string refused =
      R"(exec: "tool": cannot run executable found relative to current directory)";
  struct Case {
    std::string path;
    std::string result;  // the path found, or the error
  };
  // The first match decides. With ":" before abs, the empty entry finds the tool in the working
  // directory and the search ends in a refusal, although abs holds a good one. With "::" after
  // abs, the empty entries are never reached. A relative entry without a match, such as "missing",
  // does no harm, and "abs/../rel" is relative however it is spelled.
  const Case cases[] = {
      {":" + abs, refused},         {abs + "::", absolute},  {"rel:" + abs, refused},
      {"./rel:" + abs, refused},    {".:" + abs, refused},   {abs + ":", absolute},
      {"missing:" + abs, absolute}, {"abs/../rel", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    setPath(c.path);
    const Result<std::string> found = lookPath("tool");
    // Path and error text share one column of the table, so a wrong result shows up in full when
    // the comparison fails.
    EXPECT_EQ(found ? *found : found.error().message, c.result);
  }
}

TEST_F(LookPathTest, ChecksANameWithASlashAsItStands) {
  const std::string executable = dir_.write("tool", "#!/bin/sh\n", 0755);
  const std::string plain = dir_.write("plain", "#!/bin/sh\n", 0644);
  const std::string folder = dir_.makeDir("folder");
  const std::string missing = dir_.file("missing");
  setPath("");  // the search path plays no part
  ScopedCwd cwd(dir_.path());
  struct Case {
    std::string name;
    std::string result;
  };
  // "./tool" comes back as given, neither made absolute nor refused: the ban on relative matches
  // concerns PATH entries, not a path the caller spelled out.
  const Case cases[] = {
      {executable, executable},
      {"./tool", "./tool"},
      {plain, "exec: \"" + plain + "\": permission denied"},
      {folder, "exec: \"" + folder + "\": is a directory"},
      {missing, "exec: \"" + missing + "\": stat " + missing + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> found = lookPath(c.name);
    EXPECT_EQ(found ? *found : found.error().message, c.result);
  }
}

}  // namespace
}  // namespace halvane
