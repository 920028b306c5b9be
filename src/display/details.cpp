#include "display/details.h"

#include <fmt/format.h>

#include "display/colors.h"
#include "display/format.h"
#include "display/lines.h"
#include "display/terminal_text.h"

namespace halvane::display {
namespace {

using client::UpdateReportItem;

void printOptional(std::string& out, std::string_view label, std::string_view value) {
  if (!value.empty()) printLabelled(out, label, value);
}

void printUpdate(std::string& out, size_t number, const UpdateReportItem& u) {
  printStyledLine(out, boldColor(color::yellow), fmt::format("Update #{}", number));
  printRule(out, "═", 60);
  printLabelled(out, "Package", u.PackageName);
  printLabelled(out, "Type", u.PackageType);
  printLabelled(out, "Current Version", u.CurrentVersion);
  printLabelled(out, "Available Version", u.AvailableVersion);
  if (!u.Severity.empty()) {
    printLabelled(out, "Severity",
                  fmt::format("{}{}{}", getSeverityColor(u.Severity), u.Severity, color::reset));
  }
  printOptional(out, "Description", u.PackageDescription);
  printOptional(out, "CVE List", joinCVEs(u, ", "));
  printOptional(out, "KB Article", u.KBID);
  printOptional(out, "Repository", u.RepositorySource);
  if (u.SizeBytes > 0) printLabelled(out, "Size", formatBytes(u.SizeBytes));
  if (u.Metadata && !u.Metadata->empty()) {
    fmt::format_to(std::back_inserter(out), "{}Metadata:{}\n", color::bold, color::reset);
    for (const auto& [key, value] : *u.Metadata) {
      fmt::format_to(std::back_inserter(out), "  {}: {}\n", key, formatValue(value));
    }
  }
  out += '\n';
}

}  // namespace

Status PrintDetailedUpdates(std::string& out, const UpdateList& cached,
                            std::string_view exportFormat, const Clock& clock) {
  if (!exportFormat.empty()) return exportResults(out, cached, exportFormat);
  const UpdateList updates = escapedForTerminal(cached);

  printStyledLine(out, boldColor(color::magenta), "🔍 Detailed Update Information");
  fmt::format_to(std::back_inserter(out), "{}Generated: {}{}\n\n", color::cyan,
                 formatDateTime(clock.now()), color::reset);
  if (!updates || updates->empty()) {
    printStyledLine(out, boldColor(color::green), "✅ No updates available");
    return {};
  }
  for (size_t i = 0; i < updates->size(); ++i)
    printUpdate(out, i + 1, (*updates)[i]);
  return {};
}

}  // namespace halvane::display
