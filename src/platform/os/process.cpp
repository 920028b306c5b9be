#include "platform/os/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/quote.h"
#include "platform/os/found_programs.h"
#include "platform/os/log.h"
#include "platform/os/service_manager.h"
#include "platform/os/stop_signal.h"

extern char** environ;

namespace halvane {

namespace {

// Signal names as the failure text shows them; one that is not listed is
// shown by number.
std::string signalName(int number) {
  struct Entry {
    int signal;
    const char* name;
  };
  static constexpr Entry kNames[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},
      {SIGSTKFLT, "stack fault"},
      {SIGCHLD, "child exited"},
      {SIGCONT, "continued"},
      {SIGSTOP, "stopped (signal)"},
      {SIGTSTP, "stopped"},
      {SIGTTIN, "stopped (tty input)"},
      {SIGTTOU, "stopped (tty output)"},
      {SIGURG, "urgent I/O condition"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGVTALRM, "virtual timer expired"},
      {SIGPROF, "profiling timer expired"},
      {SIGWINCH, "window changed"},
      {SIGIO, "I/O possible"},
      {SIGPWR, "power failure"},
      {SIGSYS, "bad system call"},
  };
  for (const auto& entry : kNames) {
    if (entry.signal == number) return entry.name;
  }
  return fmt::format("signal {}", number);
}

// Whether the file stat described is a regular one this process may execute.
bool isExecutableFile(const std::string& path, const struct stat& info) {
  // Effective ids, as execve judges them.
  return S_ISREG(info.st_mode) && faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// What a search along PATH finds at one candidate path.
struct Candidate {
  bool executable = false;  // a regular file this process may execute
  bool link = false;        // a symbolic link, whose target may lie anywhere
  struct stat info {};      // what stat says of the file, links followed
};

Candidate candidateAt(const std::string& path) {
  Candidate candidate;
  // lstat first: most candidates are missing or plain files, which one call tells.
  if (lstat(path.c_str(), &candidate.info) != 0) return candidate;
  candidate.link = S_ISLNK(candidate.info.st_mode);
  if (candidate.link && stat(path.c_str(), &candidate.info) != 0) return candidate;
  candidate.executable = isExecutableFile(path, candidate.info);
  return candidate;
}

std::string execPrefix(std::string_view name) {
  return fmt::format("exec: {}", quoted(name));
}

std::unexpected<Error> execError(std::string_view name, ErrorKind kind, std::string_view reason) {
  return fail(kind, "{}: {}", execPrefix(name), reason);
}

// A name with a "/": no search, only the reason it cannot be run.
Result<std::string> checkPath(std::string_view name) {
  const std::string path(name);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    const int error = errno;
    return failWrapped(execPrefix(name), osError("stat", path, error));
  }
  if (S_ISDIR(info.st_mode)) return failOs(execPrefix(name), EISDIR);
  if (!isExecutableFile(path, info)) return failOs(execPrefix(name), EACCES);
  return path;
}

// Owns a descriptor; closes it on every path.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Keeps the pipe clear of descriptors 0 to 2, so the file actions that set up
// the child's standard streams cannot clobber it when the agent runs with one
// of them closed.
bool moveAboveStandardStreams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

// Gives descriptor `target` of the child the file at `path`. Returns 0 or an
// error number. Child side: system calls only.
int openAs(int target, const char* path, int flags) {
  const int fd = open(path, flags);
  if (fd < 0) return errno;
  if (fd == target) return 0;
  const int error = dup2(fd, target) < 0 ? errno : 0;
  close(fd);
  return error;
}

// Sets up the child between vfork and exec: its standard streams, no other
// descriptor, every signal at its default and none blocked, whatever the agent
// (or a test runner) has changed. Returns 0 or an error number. It runs in
// the parent's memory, so it makes system calls only: no allocation, no lock.
int prepareChild(int outputFd, Capture capture) {
  // A session of its own: the child leads its process group, which the
  // runner can end as a whole.
  if (setsid() < 0) return errno;
  if (dup2(outputFd, STDOUT_FILENO) < 0) return errno;
  // Standard error is either captured with standard output or not read at
  // all: the tools' warnings must not mix into the agent's own log.
  if (capture == Capture::stdoutAndStderr) {
    if (dup2(outputFd, STDERR_FILENO) < 0) return errno;
  } else if (const int error = openAs(STDERR_FILENO, "/dev/null", O_WRONLY); error != 0) {
    return error;
  }
  if (const int error = openAs(STDIN_FILENO, "/dev/null", O_RDONLY); error != 0) return error;
  closefrom(STDERR_FILENO + 1);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal)
    sigaction(signal, &defaults, nullptr);  // fails harmlessly for KILL and STOP
  sigset_t none;
  sigemptyset(&none);
  return sigprocmask(SIG_SETMASK, &none, nullptr) == 0 ? 0 : errno;
}

// Starts `path` in a child made by vfork: it runs in the agent's memory until
// it execs, so neither the page tables are copied nor, as glibc's posix_spawn
// does for each child, a stack mapped and unmapped (the unmapping, right after
// the child ran on another processor, costs the agent a cross-processor TLB
// flush). Returns 0 or the error number of the start or the exec. Called with
// every signal held back (SignalsHeldBack).
int startChild(pid_t& pid, const char* path, char* const argv[], int outputFd, Capture capture) {
  volatile int childError = 0;
  pid = vfork();
  if (pid == 0) {
    int error = prepareChild(outputFd, capture);
    if (error == 0) {
      execve(path, argv, environ);
      error = errno;
    }
    childError = error;  // the parent reads it once we have gone
    _exit(127);
  }
  if (pid < 0) return errno;
  if (childError != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return childError;
  }
  return 0;
}

// How long a process group that SIGKILL did not end (a process stuck in the
// kernel, on a dead network file system) is waited for before it is given up.
constexpr std::chrono::seconds kGiveUpAfterKill(5);

// Children that outlived SIGKILL; a later run reaps them once they end.
std::vector<pid_t>& abandonedChildren() {
  static std::vector<pid_t> children;
  return children;
}

void reapAbandoned() {
  auto& children = abandonedChildren();
  std::erase_if(children, [](pid_t pid) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    return done == pid || (done < 0 && errno == ECHILD);
  });
}

// A started child. It is left unreaped until the run is over, so that its
// process group id cannot pass to another group while the runner may still
// signal it. On every path that did not reap it (an exception while reading)
// its group is killed and it is reaped, so no path leaves a zombie behind.
class RunningChild {
 public:
  explicit RunningChild(pid_t pid) : pid_(pid) { setRunningChildGroup(pid); }
  ~RunningChild() {
    setRunningChildGroup(0);
    if (pid_ > 0) {
      signalGroup(SIGKILL);
      (void)reap();
    }
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  // Readable once the child has ended; invalid on kernels without pidfds,
  // where ended() is asked every few milliseconds instead. Opened when first
  // asked for: most children have ended by the time their output does.
  int watchFd() {
    if (!watchOpened_) {
      watch_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
      watchOpened_ = true;
    }
    return watch_.get();
  }

  bool ended() const {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return errno != EINTR;  // nothing left to wait for
    }
    return info.si_pid == pid_;
  }

  void signalGroup(int number) const { kill(-pid_, number); }

  // The wait status, or -1 with errno set.
  int reap() {
    int status = 0;
    pid_t result;
    do {
      result = waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    pid_ = -1;
    return result < 0 ? -1 : status;
  }

  // Leaves a child that does not end to a later run's reaping.
  void abandon() {
    abandonedChildren().push_back(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_;
  UniqueFd watch_;
  bool watchOpened_ = false;
};

// Holds every signal back while a child is started and registered: no
// handler of the agent's may run in the child while it shares our memory, and
// a stop handler that takes the running child's group along must not miss one
// that has just been started.
class SignalsHeldBack {
 public:
  SignalsHeldBack() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

 private:
  sigset_t previous_{};
};

ProcessOutcome failedToRun(Error failure) {
  ProcessOutcome outcome;
  outcome.kind = ProcessOutcome::Kind::failedToRun;
  outcome.failure = std::move(failure);
  return outcome;
}

enum class EndedBy { child, deadline, stop };

// What supervising one run came to.
struct Supervision {
  EndedBy endedBy = EndedBy::child;
  bool killed = false;  // SIGTERM was not enough
  bool gaveUp = false;  // nor was SIGKILL, in time
  int readError = 0;
};

// A wait that rounds up, so that the poll never wakes just before its time.
int pollTimeout(std::chrono::steady_clock::duration wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 3600000));
}

// Reads the output and watches the child until both are done, ending the
// process group at the deadline or on a stop request.
Supervision supervise(RunningChild& child, UniqueFd& output, std::string& text,
                      const RunLimits& limits) {
  using Clock = std::chrono::steady_clock;
  enum class Phase { running, terminating, killing };
  Supervision result;
  Phase phase = Phase::running;
  Clock::time_point phaseEnd = Clock::now() + limits.deadline;
  const int stopFd = limits.onStop == OnStop::terminate ? stopRequestFd() : -1;
  bool ended = false;
  bool waitedBriefly = false;
  char buffer[65536];

  while (output.get() >= 0 || !ended) {
    const auto now = Clock::now();
    const bool stopNow = phase == Phase::running && stopFd >= 0 && stopRequested();
    if (now >= phaseEnd || stopNow) {
      switch (phase) {
        case Phase::running:
          result.endedBy = stopNow ? EndedBy::stop : EndedBy::deadline;
          child.signalGroup(SIGTERM);
          phase = Phase::terminating;
          phaseEnd = now + limits.grace;
          break;
        case Phase::terminating:
          result.killed = true;
          child.signalGroup(SIGKILL);
          phase = Phase::killing;
          phaseEnd = now + kGiveUpAfterKill;
          break;
        case Phase::killing:
          result.gaveUp = true;
          return result;
      }
      continue;
    }

    pollfd fds[3];
    nfds_t count = 0;
    const nfds_t outputAt = count;
    if (output.get() >= 0) fds[count++] = {output.get(), POLLIN, 0};
    // The child is watched only once its output has ended; until then the
    // output is what the run waits for.
    const nfds_t childAt = count;
    const bool waitForChild = output.get() < 0 && !ended;
    // The output ends while the child exits, a moment before it can be
    // reaped: that moment is waited for once, briefly, before a descriptor
    // of the child is made to wait on.
    const bool briefly = waitForChild && !waitedBriefly;
    const bool watchChild = waitForChild && !briefly && child.watchFd() >= 0;
    if (watchChild) fds[count++] = {child.watchFd(), POLLIN, 0};
    if (phase == Phase::running && stopFd >= 0) fds[count++] = {stopFd, POLLIN, 0};
    Clock::duration wait = std::min<Clock::duration>(phaseEnd - now, longestWaitWithoutFeeding());
    if (briefly) {
      wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(1));
      waitedBriefly = true;
    } else if (waitForChild && !watchChild) {
      wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(20));
    }
    const int ready = poll(fds, count, pollTimeout(wait));
    feedWatchdog();
    if (ready < 0) continue;  // EINTR; other failures resolve with the deadline

    if (output.get() >= 0 && fds[outputAt].revents != 0) {
      // Only after poll: a read never waits, though the descriptor blocks.
      const ssize_t n = read(output.get(), buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
        // With every writer gone, a read that left room in the buffer has
        // emptied the pipe for good: that is the end, without a read for it.
        if ((fds[outputAt].revents & POLLHUP) != 0 && static_cast<size_t>(n) < sizeof buffer)
          output.reset();
      } else if (n == 0) {
        output.reset();
      } else if (errno != EAGAIN && errno != EINTR) {
        result.readError = errno;
        output.reset();
      }
    }
    if (watchChild && (fds[childAt].revents & POLLIN) != 0) {
      ended = true;  // a process's descriptor becomes readable once it has ended
    } else if (!ended && output.get() < 0 && (!watchChild || fds[childAt].revents != 0)) {
      ended = child.ended();
    }
  }
  return result;
}

std::string endedGroupNote(const Supervision& supervision, std::chrono::milliseconds grace) {
  if (supervision.gaveUp) return "its process group did not end even by SIGKILL and was left";
  if (supervision.killed) {
    return fmt::format("its process group ignored SIGTERM for {} and was killed",
                       describeDuration(grace));
  }
  return "its process group was terminated";
}

}  // namespace

Result<std::string> lookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return checkPath(name);

  const char* searchPath = std::getenv("PATH");
  if (name.empty() || searchPath == nullptr || *searchPath == '\0') {
    return execError(name, ErrorKind::notFound, "executable file not found in $PATH");
  }
  uint64_t watch = 0;
  if (auto known = foundPrograms().find(name, searchPath, watch)) return std::move(*known);
  std::string_view entries(searchPath);
  // A find is remembered only where a watch of PATH's directories sees
  // whatever could change it: not after a relative entry, whose meaning
  // moves with the working directory, nor after a link, whose target may
  // change anywhere.
  bool remembered = true;
  for (;;) {
    const size_t colon = entries.find(':');
    std::string_view dir = entries.substr(0, colon);
    if (dir.empty()) dir = ".";
    while (dir.size() > 1 && dir.back() == '/')
      dir.remove_suffix(1);
    remembered = remembered && dir.front() == '/';
    const std::string candidate = fmt::format("{}{}{}", dir, dir.back() == '/' ? "" : "/", name);
    const Candidate found = candidateAt(candidate);
    if (found.executable) {
      // Running whatever happens to lie in the working directory is a way to
      // be tricked into running a planted file.
      if (dir.front() != '/') {
        return execError(name, ErrorKind::plain,
                         "cannot run executable found relative to current directory");
      }
      if (remembered) foundPrograms().remember(name, watch, candidate, found.info);
      return candidate;
    }
    remembered = remembered && !found.link;
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return execError(name, ErrorKind::notFound, "executable file not found in $PATH");
}

bool onPath(std::string_view name) {
  return lookPath(name).has_value();
}

int ProcessOutcome::exitCode() const {
  if (timedOut || stopped) return -1;
  switch (kind) {
    case Kind::exited:
      return exitStatus;
    case Kind::signalled:
      return -1;
    case Kind::failedToRun:
      break;
  }
  return 1;
}

ProcessOutcome runProcess(std::string_view program, const std::vector<std::string>& args,
                          Capture capture, const RunLimits& limits) {
  reapAbandoned();
  const std::string name(limits.name.empty() ? program : limits.name);
  // Once the agent is stopping it finishes what runs and starts nothing new.
  if (stopRequested()) return failedToRun(Error{name + " not started: the agent is shutting down"});

  std::string path(program);
  if (program.find('/') == std::string_view::npos) {
    auto found = lookPath(program);
    if (!found) return failedToRun(found.error());
    path = std::move(*found);
  }

  std::vector<std::string> argvStorage;
  argvStorage.reserve(args.size() + 1);
  argvStorage.emplace_back(program);
  argvStorage.insert(argvStorage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argvStorage.size() + 1);
  for (auto& arg : argvStorage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return failedToRun(osError("pipe", errno));
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  if (!moveAboveStandardStreams(readEnd) || !moveAboveStandardStreams(writeEnd)) {
    return failedToRun(osError("pipe", errno));
  }

  std::optional<SignalsHeldBack> heldBack(std::in_place);
  pid_t pid = 0;
  if (const int error = startChild(pid, path.c_str(), argv.data(), writeEnd.get(), capture);
      error != 0) {
    return failedToRun(osError("fork/exec", path, error));
  }
  // Declared after the pipe so that, should anything throw, the read end is
  // still open while the group is killed and the child reaped.
  RunningChild child(pid);
  heldBack.reset();
  // Our copy of the write end would keep the pipe open past the child's end.
  writeEnd.reset();

  ProcessOutcome outcome;
  const Supervision supervision = supervise(child, readEnd, outcome.output, limits);
  readEnd.reset();

  const int status = supervision.gaveUp ? 0 : child.reap();
  if (supervision.gaveUp) {
    child.abandon();
    outcome.kind = ProcessOutcome::Kind::signalled;
    outcome.signal = SIGKILL;
  } else if (status < 0) {
    outcome.kind = ProcessOutcome::Kind::failedToRun;
    outcome.failure = osError("wait", errno);
  } else if (WIFEXITED(status)) {
    outcome.kind = ProcessOutcome::Kind::exited;
    outcome.exitStatus = WEXITSTATUS(status);
    if (outcome.exitStatus != 0)
      outcome.failure = Error{fmt::format("exit status {}", outcome.exitStatus)};
  } else {
    outcome.kind = ProcessOutcome::Kind::signalled;
    outcome.signal = WTERMSIG(status);
    outcome.failure = Error{"signal: " + signalName(outcome.signal)};
  }

  switch (supervision.endedBy) {
    case EndedBy::child:
      break;
    case EndedBy::deadline:
      outcome.timedOut = true;
      outcome.failure = Error{
          .message = fmt::format("{} timed out after {}", name, describeDuration(limits.deadline)),
          .kind = ErrorKind::timedOut};
      log::warning("⚠️ {}: {}", outcome.failure, endedGroupNote(supervision, limits.grace));
      break;
    case EndedBy::stop:
      outcome.stopped = true;
      outcome.failure = Error{name + " stopped: the agent is shutting down"};
      break;
  }
  // Output cut short must not pass for a clean run.
  if (supervision.readError != 0 && outcome.succeeded()) {
    outcome.kind = ProcessOutcome::Kind::failedToRun;
    outcome.failure = osError("read output", supervision.readError);
  }
  return outcome;
}

Result<std::string> runForOutput(std::string_view program, const std::vector<std::string>& args,
                                 const RunLimits& limits) {
  ProcessOutcome outcome = runProcess(program, args, Capture::stdoutOnly, limits);
  if (!outcome.succeeded()) return std::unexpected(std::move(outcome.failure));
  return std::move(outcome.output);
}

std::string describeDuration(std::chrono::milliseconds duration) {
  const int64_t ms = duration.count();
  auto counted = [](int64_t n, std::string_view unit) {
    return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
  };
  if (ms > 0 && ms % 3600000 == 0) return counted(ms / 3600000, "hour");
  if (ms > 0 && ms % 60000 == 0) return counted(ms / 60000, "minute");
  if (ms % 1000 == 0) return counted(ms / 1000, "second");
  return fmt::format("{} ms", ms);
}

}  // namespace halvane
