#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace halvane {

// Finds an executable on the search path (PATH of the process environment),
// the way a shell would, and returns its full path. A name containing "/" is
// checked as it stands. A match that is only relative to the working
// directory (an empty or relative PATH entry) counts as not found.
// Errors: `exec: "NAME": executable file not found in $PATH` and the like.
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
// are the agent's own, no other descriptor is inherited. Waits for the child;
// there is no time limit.
//
// The failure text is "exit status N" for a nonzero exit, "signal: NAME" for
// a signal ("signal: killed"), or what went wrong while starting.
ProcessOutcome runProcess(std::string_view program, const std::vector<std::string>& args,
                          Capture capture);

// Runs a program and returns its standard output; a nonzero exit, a signal or
// a failure to start is an error carrying the failure text.
Result<std::string> runForOutput(std::string_view program, const std::vector<std::string>& args);

}  // namespace halvane
