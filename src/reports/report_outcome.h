#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/os/log.h"

namespace halvane::reports {

// What became of one report.
enum class Fate {
  sent,  // the server took it
  kept,  // the outbox keeps it to send again later
  lost,  // neither: refused for good, dropped, or with nowhere to keep it
};

// A line about what the outbox did with a report, at its severity.
struct ReportNote {
  log::Severity severity;
  std::string text;
};

struct ReportOutcome {
  // Nothing once the server took the report; else the error it met, or
  // "kept for sending again after: CAUSE" when an earlier report holds it back.
  Status status;
  Fate fate = Fate::sent;
  // What the outbox did with a report that failed ("📥 Kept ...", "⚠️ Dropped
  // ..."), to be logged after the caller's own line about the failure; none
  // when there is no news.
  std::optional<ReportNote> note;

  // Logs `line`, the caller's own about the failure (an error), and then the
  // note: the caller's line first, as operators' scripts expect it.
  void logFailure(std::string_view line) const;
};

}  // namespace halvane::reports
