#pragma once

#include <optional>
#include <string>

#include "platform/base/error.h"
#include "reports/report_outcome.h"

namespace halvane::commands {

// What a command handler ends with: its result and, when the result is the
// failure of a report (an update list the server did not take), what the
// outbox did with that report (reports::ReportOutcome::note), which the
// dispatcher logs after the result's own line.
template <class T = void>
struct CommandResult {
  Result<T> result;
  std::optional<reports::ReportNote> reportNote{};
};

}  // namespace halvane::commands
