#include "installer/run_results.h"

#include <utility>

#include "packages/planned_removals.h"

namespace halvane::installer {

InstallResult resultOf(const CommandRun& run, int64_t seconds) {
  InstallResult result;
  result.success = run.ok();
  result.stdoutText = run.result.stdoutText;
  result.stderrText = run.result.stderrText;
  result.exitCode = run.result.exitCode;
  result.durationSeconds = seconds;
  return result;
}

Outcome failedRun(const CommandRun& run, int64_t seconds, std::string errorMessage) {
  InstallResult result = resultOf(run, seconds);
  result.errorMessage = std::move(errorMessage);
  return Outcome{.result = std::move(result), .error = run.error};
}

Outcome failedPreparation(CommandRun run, int64_t seconds, std::string errorMessage,
                          std::string_view errorPrefix) {
  run.result.durationSeconds = seconds;
  run.result.errorMessage = std::move(errorMessage);
  // A run that carries no error is wrapped as an empty one, so the outcome has an error in every
  // case.
  Error error = wrap(errorPrefix, run.error.value_or(Error{}));
  return Outcome{.result = std::move(run.result), .error = std::move(error)};
}

Outcome dryRunOutcome(const CommandRun& run, int64_t seconds, std::vector<std::string> dependencies,
                      const std::vector<std::string>& removals, std::string failureMessage) {
  Outcome outcome;
  if (run.ok() || !dependencies.empty() || !removals.empty()) {
    InstallResult result = resultOf(run, seconds);
    result.success = true;
    result.dependencies = std::move(dependencies);
    outcome.result = std::move(result);
  } else {
    outcome = failedRun(run, seconds, std::move(failureMessage));
  }
  outcome.result->isDryRun = true;
  outcome.result->action = "dry_run";
  if (!removals.empty()) outcome.result->stderrText = packages::wouldRemoveNote(removals);
  return outcome;
}

}  // namespace halvane::installer
