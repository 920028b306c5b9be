#include "installer/run_results.h"

#include <utility>

namespace halvane::installer {

InstallResult resultOf(const CommandRun& run, int64_t seconds) {
  InstallResult result;
  result.Success = run.ok();
  result.Stdout = run.result.Stdout;
  result.Stderr = run.result.Stderr;
  result.ExitCode = run.result.ExitCode;
  result.DurationSeconds = seconds;
  return result;
}

Outcome failedRun(const CommandRun& run, int64_t seconds, std::string errorMessage) {
  InstallResult result = resultOf(run, seconds);
  result.ErrorMessage = std::move(errorMessage);
  return Outcome{.result = std::move(result), .error = run.error};
}

Outcome failedPreparation(CommandRun run, int64_t seconds, std::string errorMessage,
                          std::string_view errorPrefix) {
  run.result.DurationSeconds = seconds;
  run.result.ErrorMessage = std::move(errorMessage);
  Error error = wrap(errorPrefix, run.error.value_or(Error{}));
  return Outcome{.result = std::move(run.result), .error = std::move(error)};
}

Outcome dryRunOutcome(const CommandRun& run, int64_t seconds, std::vector<std::string> dependencies,
                      std::string failureMessage) {
  Outcome outcome;
  if (run.ok() || !dependencies.empty()) {
    InstallResult result = resultOf(run, seconds);
    result.Success = true;
    result.Dependencies = std::move(dependencies);
    outcome.result = std::move(result);
  } else {
    outcome = failedRun(run, seconds, std::move(failureMessage));
  }
  outcome.result->IsDryRun = true;
  outcome.result->Action = "dry_run";
  return outcome;
}

}  // namespace halvane::installer
