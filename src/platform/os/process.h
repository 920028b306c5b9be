#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace halvane {

// Finds an executable on the search path (PATH of the process environment),
// the way a shell would, and returns its path. A name containing "/" is
// checked as it stands and returned unchanged. Otherwise each PATH entry is
// tried in order (an empty entry means the working directory); the first
// regular file this process may execute wins, directories and other files are
// skipped. An unset or empty PATH finds nothing.
// Errors: `exec: "NAME": executable file not found in $PATH` (of kind
// notFound); when the first match lies under an empty or relative entry it is
// refused with `exec: "NAME": cannot run executable found relative to current
// directory`; a name with "/" that is missing, a directory or not executable
// gives `exec: "NAME": ` and the reason, with its errno.
//
// A find after absolute entries alone is remembered until anything in PATH's
// directories changes, PATH reads otherwise or the file found is no longer
// the same (found_programs.h), so that a lookup of a known program takes two
// system calls.
Result<std::string> lookPath(std::string_view name);

// True when lookPath(name) succeeds.
bool onPath(std::string_view name);

// Which streams of the child are captured.
enum class Capture {
  stdoutOnly,       // standard error goes to the null device
  stdoutAndStderr,  // both into one pipe, interleaved in the order written
};

// What a stop request (see stop_signal.h) does to a running child.
enum class OnStop {
  terminate,  // its process group is ended as at the deadline
  finish,     // it runs on to its end or its deadline
};

// The bounds of one run: a deadline, and the grace after it; callers keep
// the limits of their own jobs in a table of theirs.
struct RunLimits {
  // From the start to the end of the run, the output's end included.
  std::chrono::milliseconds deadline{0};
  // Between SIGTERM and SIGKILL to the child's process group.
  std::chrono::milliseconds grace = std::chrono::seconds(5);
  OnStop onStop = OnStop::terminate;
  // How failures name the tool; the program when empty.
  std::string_view name{};
};

// How a child ended.
struct ProcessOutcome {
  enum class Kind { exited, signalled, failedToRun };
  Kind kind = Kind::failedToRun;
  int exitStatus = 0;     // when exited
  int signal = 0;         // when signalled
  bool timedOut = false;  // ended by the runner at its deadline
  bool stopped = false;   // ended by the runner on a stop request
  std::string output;     // what was captured, also when the run failed
  // The run error; its text is empty when the child exited with status 0.
  // Of kind timedOut at the deadline, and the errno's kind when the child
  // could not be started (notFound for a program not on PATH).
  Error failure;

  bool succeeded() const {
    return kind == Kind::exited && exitStatus == 0 && !timedOut && !stopped;
  }

  // The exit code reported to the server: the status, -1 for a signal (and
  // for a child the runner ended), 1 when the program could not be run at all.
  int exitCode() const;
};

// Runs a program without a shell: `program` is looked up on PATH unless it
// holds a "/", `args` are passed exactly as given (argv[0] is `program`).
// Standard input is the null device, the environment and working directory
// are the agent's own, signal dispositions and mask are reset to the
// defaults, no other descriptor is inherited. The child leads a session (and
// process group) of its own, so that the whole group can be ended and a
// terminal's signals do not reach it. Reads the output until every writer
// has closed it and the child has ended.
//
// At `limits.deadline` the process group gets SIGTERM, after the grace
// period SIGKILL; a group that still holds on a few seconds later is given
// up (and reaped by a later run). A stop request does the same to an
// OnStop::terminate run; no run starts once a stop was requested.
//
// The failure text is "exit status N" for a nonzero exit, "signal: NAME" for
// a signal ("signal: killed", "signal: segmentation fault"), lookPath's error,
// what went wrong while starting ("fork/exec /usr/bin/x: permission
// denied"), "NAME timed out after 10 minutes", "NAME stopped: the agent is
// shutting down" or "NAME not started: the agent is shutting down". A time-out
// is also logged.
ProcessOutcome runProcess(std::string_view program, const std::vector<std::string>& args,
                          Capture capture, const RunLimits& limits);

// Runs a program and returns its standard output; a nonzero exit, a signal, a
// time-out or a failure to start is an error carrying the failure text.
Result<std::string> runForOutput(std::string_view program, const std::vector<std::string>& args,
                                 const RunLimits& limits);

// A duration as failures name it: "10 minutes", "1 hour", "2 seconds", "250 ms".
std::string describeDuration(std::chrono::milliseconds duration);

}  // namespace halvane
