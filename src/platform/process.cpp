#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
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

// The spawn settings, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or an error number.
  int prepare(int outputFd, Capture capture) {
    int error = posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    if (error == 0) {
      // Standard error is either captured with standard output or not read
      // at all: the tools' warnings must not mix into the agent's own log.
      error =
          capture == Capture::stdoutAndStderr
              ? posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO)
              : posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (error == 0) {
      error = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The child starts with no signal blocked and every handler at its
    // default, whatever the agent (or a test runner) has changed.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0) {
      error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    return error;
  }
};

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

  SpawnSetup setup;
  if (const int error = setup.prepare(writeEnd.get(), capture); error != 0) {
    return failedToRun(fmt::format("fork/exec {}: {}", path, errnoText(error)));
  }
  pid_t pid = 0;
  if (const int error =
          posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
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
