#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/quote.h"

extern char** environ;

namespace halvane {

namespace {

// The operating system's description of an error number, in the lower case
// that messages use mid-sentence ("permission denied").
std::string errnoText(int error) {
  const char* description = strerrordesc_np(error);
  std::string text = description != nullptr ? description : fmt::format("errno {}", error);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// Signal names as the failure text shows them; one that is not listed is
// shown by number.
std::string signalName(int number) {
  struct Entry {
    int signal;
    const char* name;
  };
  static constexpr Entry names[] = {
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
  for (const auto& entry : names) {
    if (entry.signal == number) return entry.name;
  }
  return fmt::format("signal {}", number);
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Effective ids, as execve judges them.
  return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::unexpected<Error> execError(std::string_view name, std::string_view reason) {
  return fail("exec: {}: {}", quoted(name), reason);
}

// A name with a "/": no search, only the reason it cannot be run.
Result<std::string> checkPath(std::string_view name) {
  const std::string path(name);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return execError(name, fmt::format("stat {}: {}", path, errnoText(errno)));
  }
  if (S_ISDIR(info.st_mode)) return execError(name, errnoText(EISDIR));
  if (!isExecutableFile(path)) return execError(name, errnoText(EACCES));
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
// flush). Returns 0 or the error number of the start or the exec.
int startChild(pid_t& pid, const char* path, char* const argv[], int outputFd, Capture capture) {
  // No handler of the agent's may run in the child while it shares our memory.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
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
  const int forkError = pid < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (forkError != 0) return forkError;
  if (childError != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return childError;
  }
  return 0;
}

// Waits for a started child unless that already happened, so no path leaves
// a zombie behind.
class ChildGuard {
 public:
  ChildGuard() = default;
  ~ChildGuard() {
    if (pid_ > 0) wait();
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

  void started(pid_t pid) { pid_ = pid; }

  // The wait status, or -1 with errno set.
  int wait() {
    int status = 0;
    pid_t result;
    do {
      result = waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    pid_ = -1;
    return result < 0 ? -1 : status;
  }

 private:
  pid_t pid_ = -1;
};

ProcessOutcome failedToRun(std::string failure) {
  ProcessOutcome outcome;
  outcome.kind = ProcessOutcome::Kind::failedToRun;
  outcome.failure = std::move(failure);
  return outcome;
}

// Reads until end of file. Returns 0 or the error number of a failed read.
int readAll(int fd, std::string& output) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

}  // namespace

Result<std::string> lookPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return checkPath(name);

  const char* searchPath = std::getenv("PATH");
  if (name.empty() || searchPath == nullptr || *searchPath == '\0') {
    return execError(name, "executable file not found in $PATH");
  }
  std::string_view entries(searchPath);
  for (;;) {
    const size_t colon = entries.find(':');
    std::string_view dir = entries.substr(0, colon);
    if (dir.empty()) dir = ".";
    while (dir.size() > 1 && dir.back() == '/')
      dir.remove_suffix(1);
    const std::string candidate = fmt::format("{}{}{}", dir, dir.back() == '/' ? "" : "/", name);
    if (isExecutableFile(candidate)) {
      // Running whatever happens to lie in the working directory is a way to
      // be tricked into running a planted file.
      if (dir.front() != '/') {
        return execError(name, "cannot run executable found relative to current directory");
      }
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return execError(name, "executable file not found in $PATH");
}

bool onPath(std::string_view name) {
  return lookPath(name).has_value();
}

int ProcessOutcome::exitCode() const {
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
                          Capture capture) {
  std::string path(program);
  if (program.find('/') == std::string_view::npos) {
    auto found = lookPath(program);
    if (!found) return failedToRun(found.error().message);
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

  // Declared before the pipe so that, should anything throw, the read end is
  // closed (ending a child blocked on a full pipe) before the child is reaped.
  ChildGuard child;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return failedToRun("pipe: " + errnoText(errno));
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  if (!moveAboveStandardStreams(readEnd) || !moveAboveStandardStreams(writeEnd)) {
    return failedToRun("pipe: " + errnoText(errno));
  }

  pid_t pid = 0;
  if (const int error = startChild(pid, path.c_str(), argv.data(), writeEnd.get(), capture);
      error != 0) {
    return failedToRun(fmt::format("fork/exec {}: {}", path, errnoText(error)));
  }
  child.started(pid);
  // Our copy of the write end would keep the pipe open past the child's end.
  writeEnd.reset();

  ProcessOutcome outcome;
  const int readError = readAll(readEnd.get(), outcome.output);
  readEnd.reset();

  const int status = child.wait();
  if (status < 0) {
    outcome.kind = ProcessOutcome::Kind::failedToRun;
    outcome.failure = "wait: " + errnoText(errno);
  } else if (WIFEXITED(status)) {
    outcome.kind = ProcessOutcome::Kind::exited;
    outcome.exitStatus = WEXITSTATUS(status);
    if (outcome.exitStatus != 0)
      outcome.failure = fmt::format("exit status {}", outcome.exitStatus);
  } else {
    outcome.kind = ProcessOutcome::Kind::signalled;
    outcome.signal = WTERMSIG(status);
    outcome.failure = "signal: " + signalName(outcome.signal);
  }
  // Output cut short must not pass for a clean run.
  if (readError != 0 && outcome.succeeded()) {
    outcome.kind = ProcessOutcome::Kind::failedToRun;
    outcome.failure = "read output: " + errnoText(readError);
  }
  return outcome;
}

Result<std::string> runForOutput(std::string_view program, const std::vector<std::string>& args) {
  ProcessOutcome outcome = runProcess(program, args, Capture::stdoutOnly);
  if (!outcome.succeeded()) return fail(std::move(outcome.failure));
  return std::move(outcome.output);
}

}  // namespace halvane
