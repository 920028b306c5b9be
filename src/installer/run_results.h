#pragma once

// How the APT and DNF installers turn the executor's runs into their results.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installer/command_executor.h"
#include "installer/installer.h"

namespace halvane::installer {

// A new result carrying the run's stdoutText, stderrText and exitCode, `seconds` as
// durationSeconds, and success when the run succeeded.
InstallResult resultOf(const CommandRun& run, int64_t seconds);

// The failure of an operation's main command: resultOf(run) with
// `errorMessage`, and the run's own error.
Outcome failedRun(const CommandRun& run, int64_t seconds, std::string errorMessage);

// The result of a dry run: a success when the run succeeded or when its
// output still showed a plan, naming dependencies or installed packages it
// would remove (the exit code is then kept), otherwise a failure with
// `failureMessage`; always isDryRun and action "dry_run". Removals give
// stderrText "would remove: foo, qux".
Outcome dryRunOutcome(const CommandRun& run, int64_t seconds, std::vector<std::string> dependencies,
                      const std::vector<std::string>& removals, std::string failureMessage);

// The failure of a preparatory command (an index or cache refresh): the run's
// own result with `seconds` and `errorMessage`, and its error wrapped as
// "ERROR-PREFIX: CAUSE".
Outcome failedPreparation(CommandRun run, int64_t seconds, std::string errorMessage,
                          std::string_view errorPrefix);

}  // namespace halvane::installer
