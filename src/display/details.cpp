/*
 * Builds the detailed view as one text: a heading with the clock's time, then a numbered block for
 * each update. A requested export takes over before anything is written, so it gets the list as it
 * came, while the view works on an escaped copy. A block shows package, type and both versions
 * even when they are blank, and the remaining fields only when they hold something.
 */
#include "display/details.h"

#include <fmt/format.h>

#include "display/colors.h"
#include "display/format.h"
#include "display/lines.h"
#include "display/terminal_text.h"

namespace halvane::display {
namespace {

using model::UpdateReportItem;

void printOptional(std::string& out, std::string_view label, std::string_view value) {
  if (!value.empty()) printLabelled(out, label, value);
}

void printUpdate(std::string& out, size_t number, const UpdateReportItem& u) {
  printStyledLine(out, boldColor(color::kYellow), fmt::format("Update #{}", number));
  printRule(out, "═", 60);
  printLabelled(out, "Package", u.packageName);
  printLabelled(out, "Type", u.packageType);
  printLabelled(out, "Current Version", u.currentVersion);
  printLabelled(out, "Available Version", u.availableVersion);
  // The colour wraps the value alone: printLabelled resets the bold label before the value begins,
  // so the two styles do not mix.
  if (!u.severity.empty()) {
    printLabelled(out, "Severity",
                  fmt::format("{}{}{}", getSeverityColor(u.severity), u.severity, color::kReset));
  }
  printOptional(out, "Description", u.packageDescription);
  printOptional(out, "CVE List", joinCves(u, ", "));
  printOptional(out, "KB Article", u.kbid);
  printOptional(out, "Repository", u.repositorySource);
  // Zero and negative sizes leave the line out; a size of -5 prints nothing.
  if (u.sizeBytes > 0) printLabelled(out, "Size", formatBytes(u.sizeBytes));
  // Metadata may be absent or present but empty, and neither may leave a bare "Metadata:" heading.
  if (u.metadata && !u.metadata->empty()) {
    fmt::format_to(std::back_inserter(out), "{}Metadata:{}\n", color::kBold, color::kReset);
    for (const auto& [key, value] : u.metadata->members()) {
      fmt::format_to(std::back_inserter(out), "  {}: {}\n", key, formatValue(value));
    }
  }
  out += '\n';
}

}  // namespace

Status printDetailedUpdates(std::string& out, const UpdateList& cached,
                            std::string_view exportFormat, const Clock& clock) {
  if (!exportFormat.empty()) return exportResults(out, cached, exportFormat);
  const UpdateList updates = escapedForTerminal(cached);

  printStyledLine(out, boldColor(color::kMagenta), "🔍 Detailed Update Information");
  fmt::format_to(std::back_inserter(out), "{}Generated: {}{}\n\n", color::kCyan,
                 formatDateTime(clock.now()), color::kReset);
  // The heading and time are already out here, so an empty result is still stamped.
  if (!updates || updates->empty()) {
    printStyledLine(out, boldColor(color::kGreen), "✅ No updates available");
    return {};
  }
  for (size_t i = 0; i < updates->size(); ++i)
    printUpdate(out, i + 1, (*updates)[i]);
  return {};
}

}  // namespace halvane::display
