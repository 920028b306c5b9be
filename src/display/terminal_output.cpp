// The views on standard output: each renders into a string first so that
// the whole view is written in one piece. Views are operator messages, with
// their colour dropped when colour is off; an export is data, written to
// standard output as it is.
#include "display/colors.h"
#include "display/details.h"
#include "display/export.h"
#include "display/scan_results.h"
#include "display/status.h"
#include "platform/os/terminal.h"

namespace halvane::display {
namespace {

void writeView(const std::string& out) {
  terminal::write(colorOutput() ? out : withoutColor(out));
}

template <class Render>
auto toTerminal(std::string_view exportFormat, Render render) {
  std::string out;
  auto result = render(out);
  if (exportFormat.empty()) {
    writeView(out);
  } else {
    terminal::writeData(out);
  }
  return result;
}

}  // namespace

Status printScanResults(const UpdateList& updates, std::string_view exportFormat,
                        const Clock& clock) {
  return toTerminal(exportFormat, [&](std::string& out) {
    return printScanResults(out, updates, exportFormat, clock);
  });
}

Status printDetailedUpdates(const UpdateList& updates, std::string_view exportFormat,
                            const Clock& clock) {
  return toTerminal(exportFormat, [&](std::string& out) {
    return printDetailedUpdates(out, updates, exportFormat, clock);
  });
}

void printAgentStatus(std::string_view agentId, std::string_view serverUrl,
                      const Timestamp& lastCheckIn, const Timestamp& lastScan, int64_t updateCount,
                      std::string_view agentStatus, const Clock& clock) {
  std::string out;
  printAgentStatus(out, agentId, serverUrl, lastCheckIn, lastScan, updateCount, agentStatus, clock);
  writeView(out);
}

Status exportResults(const UpdateList& updates, std::string_view format) {
  std::string out;
  auto result = exportResults(out, updates, format);
  terminal::writeData(out);
  return result;
}

}  // namespace halvane::display
