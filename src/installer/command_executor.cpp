#include "installer/command_executor.h"

#include <utility>

#include <fmt/format.h>
#include <unistd.h>

#include "installer/command_validation.h"
#include "model/child_limits.h"
#include "platform/base/quote.h"
#include "platform/os/process.h"
#include "platform/os/terminal.h"

namespace halvane::installer {
namespace {

CommandRun refused(std::string errorMessage, Error error) {
  CommandRun run;
  run.result.errorMessage = std::move(errorMessage);
  run.error = std::move(error);
  return run;
}

// Image commands get their own deadline; every other allowed tool changes
// packages.
model::ChildJob jobOf(std::string_view baseCmd) {
  return baseCmd == "docker" ? model::ChildJob::imageCommand : model::ChildJob::packageChange;
}

}  // namespace

bool runsWithoutSudo() {
  // Minimal images run as root without sudo installed; sudo would only hand
  // root's rights back to root.
  return ::geteuid() == 0 && !onPath("sudo");
}

CommandRun SecureCommandExecutor::executeCommand(std::string_view baseCmd,
                                                 const std::vector<std::string>& args) const {
  if (Status valid = validateCommand(baseCmd, args); !valid) {
    return refused(fmt::format("Command validation failed: {}", valid.error()),
                   wrap("command validation failed", valid.error()));
  }

  Result<std::string> path = lookPath(baseCmd);
  // sudo gets the tool by full path; a match relative to the working
  // directory would let whoever controls that directory pick the tool.
  if (path && !path->starts_with("/")) {
    path = fail("exec: \"{}\": cannot run executable found relative to current directory", baseCmd);
  }
  if (!path) {
    return refused(fmt::format("Command not found: {}", baseCmd),
                   wrap("command not found", path.error()));
  }

  // Every argument reads as one, and none can begin a line of its own.
  std::string shown = auditArgument(*path);
  for (const std::string& arg : args) {
    shown += ' ';
    shown += auditArgument(arg);
  }

  const RunLimits limits = model::limitsFor(jobOf(baseCmd), baseCmd);
  ProcessOutcome outcome;
  if (runsWithoutSudo()) {
    terminal::printf("[AUDIT] Executing command: {} (as root, without sudo)\n", shown);
    outcome = runProcess(*path, args, Capture::stdoutAndStderr, limits);
  } else {
    terminal::printf("[AUDIT] Executing command: sudo {}\n", shown);
    std::vector<std::string> sudoArgs;
    sudoArgs.reserve(args.size() + 1);
    sudoArgs.push_back(*path);
    sudoArgs.insert(sudoArgs.end(), args.begin(), args.end());
    outcome = runProcess("sudo", sudoArgs, Capture::stdoutAndStderr, limits);
  }

  CommandRun run;
  run.result.stdoutText = std::move(outcome.output);
  if (!outcome.succeeded()) {
    run.result.errorMessage = fmt::format("Command execution failed: {}", outcome.failure);
    run.result.exitCode = outcome.exitCode();
    run.error = std::move(outcome.failure);
    return run;
  }
  run.result.success = true;
  return run;
}

}  // namespace halvane::installer
