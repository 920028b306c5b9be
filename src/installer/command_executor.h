#pragma once

// The one gate through which the installers run package tools with root
// rights: allow-listed commands only, an audit line for each, run under sudo
// (or directly when the agent is root and the host has no sudo).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/installer.h"
#include "platform/base/error.h"

namespace halvane::installer {

// What one executed command gives: always a result, and an error exactly when
// the command was refused, not found, or did not end with status 0.
struct CommandRun {
  InstallResult result;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// True when the agent runs as root and no sudo is on the search path: the
// executor then runs its commands itself.
bool runsWithoutSudo();

// Validates, audits and runs package-tool commands. Holds no state.
class SecureCommandExecutor {
 public:
  // Runs `baseCmd` with `args` (which do not include it) as
  // "sudo FULL-PATH ARGS...", without a shell, with no input, capturing
  // standard output and standard error together into `stdoutText`. When
  // runsWithoutSudo(), the same command runs as "FULL-PATH ARGS..." and its
  // audit line ends in " (as root, without sudo)".
  //
  // Refused by validateCommand: "command validation failed: CAUSE" (result
  // "Command validation failed: CAUSE"), nothing runs. Not on the search path:
  // "command not found: CAUSE" (result "Command not found: BASE"), nothing
  // runs. Otherwise writes the audit line "[AUDIT] Executing command: sudo
  // FULL-PATH ARGS..." to the terminal, each argument that holds anything but
  // plain characters quoted (auditArgument), and runs; a run
  // that fails returns the run error ("exit status 100", "signal: killed",
  // ...) with `exitCode` the status, -1 for a signal or 1 when it could not
  // run, and `errorMessage` "Command execution failed: CAUSE".
  CommandRun executeCommand(std::string_view baseCmd, const std::vector<std::string>& args) const;
};

}  // namespace halvane::installer
