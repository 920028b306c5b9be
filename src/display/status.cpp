#include "display/status.h"

#include <fmt/format.h>

#include "display/colors.h"
#include "display/format.h"
#include "display/lines.h"
#include "platform/base/quote.h"

namespace halvane::display {
namespace {

// The age of a past event, or a yellow "Never".
std::string ageOrNever(const Timestamp& t, const Clock& clock) {
  if (t.isZero()) return fmt::format("{}Never{}", color::kYellow, color::kReset);
  return formatTimeSince(t, clock);
}

}  // namespace

void printAgentStatus(std::string& out, std::string_view agentId, std::string_view serverUrl,
                      const Timestamp& lastCheckIn, const Timestamp& lastScan, int64_t updateCount,
                      std::string_view agentStatus, const Clock& clock) {
  printStyledLine(out, boldColor(color::kRed), "🚩 Halvane Agent Status");
  printRule(out, "─", 40);
  // All three may come from the cache file.
  printLabelled(out, "Agent ID", escapeControls(agentId));
  printLabelled(out, "Server", escapeControls(serverUrl));
  // Status texts go through the severity table, so "online" shows in white.
  printLabelled(out, "Status",
                fmt::format("{}{}{}", getSeverityColor(agentStatus), escapeControls(agentStatus),
                            color::kReset));
  printLabelled(out, "Last Check-in", ageOrNever(lastCheckIn, clock));
  printLabelled(out, "Last Scan", ageOrNever(lastScan, clock));
  if (!lastScan.isZero()) {
    printLabelled(out, "Updates Found",
                  fmt::format("{}{}{}", color::kYellow, updateCount, color::kReset));
  }
  out += '\n';
}

}  // namespace halvane::display
