#include "installer/command_executor.h"

#include <utility>

#include <fmt/format.h>

#include "installer/command_validation.h"
#include "platform/child_limits.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace halvane::installer {
namespace {

CommandRun refused(std::string errorMessage, Error error) {
  CommandRun run;
  run.result.ErrorMessage = std::move(errorMessage);
  run.error = std::move(error);
  return run;
}

}  // namespace

CommandRun SecureCommandExecutor::ExecuteCommand(std::string_view baseCmd,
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

  terminal::printf("[AUDIT] Executing command: sudo {} {}\n", *path, text::join(args, " "));

  std::vector<std::string> sudoArgs;
  sudoArgs.reserve(args.size() + 1);
  sudoArgs.push_back(*path);
  sudoArgs.insert(sudoArgs.end(), args.begin(), args.end());
  ProcessOutcome outcome = runProcess("sudo", sudoArgs, Capture::stdoutAndStderr,
                                      limitsFor(ChildJob::packageChange, baseCmd));

  CommandRun run;
  run.result.Stdout = std::move(outcome.output);
  if (!outcome.succeeded()) {
    run.result.ErrorMessage = fmt::format("Command execution failed: {}", outcome.failure);
    run.result.ExitCode = outcome.exitCode();
    run.error = Error{outcome.failure};
    return run;
  }
  run.result.Success = true;
  return run;
}

}  // namespace halvane::installer
