#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace halvane {

// Finds an executable on the search path (PATH of the process environment),
// the way a shell would, and returns its path. A name containing "/" is
// checked as it stands and returned unchanged. Otherwise each PATH entry is
// tried in order (an empty entry means the working directory); the first
// regular file this process may execute wins, directories and other files are
// skipped. An unset or empty PATH finds nothing.
// Errors: `exec: "NAME": executable file not found in $PATH`; when the first
// match lies under an empty or relative entry it is refused with
// `exec: "NAME": cannot run executable found relative to current directory`;
// a name with "/" that is missing, a directory or not executable gives
// `exec: "NAME": ` and the reason.
Result<std::string> lookPath(std::string_view name);

// True when lookPath(name) succeeds.
bool onPath(std::string_view name);

// Which streams of the child are captured.
enum class Capture {
  stdoutOnly,       // standard error goes to the agent's own standard error
  stdoutAndStderr,  // both into one pipe, interleaved in the order written
};

// How a child ended.
struct ProcessOutcome {
  enum class Kind { exited, signalled, failedToRun };
  Kind kind = Kind::failedToRun;
  int exitStatus = 0;   // when exited
  int signal = 0;       // when signalled
  std::string output;   // what was captured, also when the run failed
  std::string failure;  // the run error's text; empty when exited with status 0

  bool succeeded() const { return kind == Kind::exited && exitStatus == 0; }

  // The exit code reported to the server: the status, -1 for a signal, 1 when
  // the program could not be run at all.
  int exitCode() const;
};

// Runs a program without a shell: `program` is looked up on PATH unless it
// holds a "/", `args` are passed exactly as given (argv[0] is `program`).
// Standard input is the null device, the environment and working directory
// are the agent's own, signal dispositions and mask are reset to the
// defaults, no other descriptor is inherited. Reads the output until every
// writer has closed it, then waits for the child; there is no time limit.
//
// The failure text is "exit status N" for a nonzero exit, "signal: NAME" for
// a signal ("signal: killed", "signal: segmentation fault"), lookPath's error,
// or what went wrong while starting ("fork/exec /usr/bin/x: permission
// denied").
ProcessOutcome runProcess(std::string_view program, const std::vector<std::string>& args,
                          Capture capture);

// Runs a program and returns its standard output; a nonzero exit, a signal or
// a failure to start is an error carrying the failure text.
Result<std::string> runForOutput(std::string_view program, const std::vector<std::string>& args);

}  // namespace halvane
