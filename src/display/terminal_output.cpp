// The views on standard output: each renders into a string first so that
// the whole view is written in one piece.

#include "display/details.h"
#include "display/export.h"
#include "display/scan_results.h"
#include "display/status.h"
#include "platform/terminal.h"

namespace halvane::display {
namespace {

template <class Render>
auto toTerminal(Render render) {
  std::string out;
  auto result = render(out);
  terminal::write(out);
  return result;
}

}  // namespace

Status PrintScanResults(const UpdateList& updates, std::string_view exportFormat,
                        const Clock& clock) {
  return toTerminal(
      [&](std::string& out) { return PrintScanResults(out, updates, exportFormat, clock); });
}

Status PrintDetailedUpdates(const UpdateList& updates, std::string_view exportFormat,
                            const Clock& clock) {
  return toTerminal(
      [&](std::string& out) { return PrintDetailedUpdates(out, updates, exportFormat, clock); });
}

void PrintAgentStatus(std::string_view agentID, std::string_view serverURL,
                      const Timestamp& lastCheckIn, const Timestamp& lastScan, int64_t updateCount,
                      std::string_view agentStatus, const Clock& clock) {
  std::string out;
  PrintAgentStatus(out, agentID, serverURL, lastCheckIn, lastScan, updateCount, agentStatus, clock);
  terminal::write(out);
}

Status exportResults(const UpdateList& updates, std::string_view format) {
  return toTerminal([&](std::string& out) { return exportResults(out, updates, format); });
}

void exportCSV(const UpdateList& updates) {
  std::string out;
  exportCSV(out, updates);
  terminal::write(out);
}

}  // namespace halvane::display
