/*
 * Formats the single lines from which the views build their blocks, appending each to the caller's
 * string. Texts are written as they come, with no escaping of control characters, so a caller must
 * escape them first, as the detailed and scan views do with their whole list.
 */
#include "display/lines.h"

#include <fmt/format.h>

#include "display/colors.h"
#include "display/format.h"
#include "platform/base/text.h"

namespace halvane::display {
namespace {

// Descriptions in the scan view are cut to fit one line.
constexpr size_t kDescriptionWidth = 60;

}  // namespace

// The glyph is a string because one such as "─" takes several bytes. A count of zero or less
// leaves just the line feed.
void printRule(std::string& out, std::string_view glyph, int count) {
  for (int i = 0; i < count; ++i)
    out += glyph;
  out += '\n';
}

void printStyledLine(std::string& out, std::string_view style, std::string_view text) {
  fmt::format_to(std::back_inserter(out), "{}{}{}\n", style, text, color::kReset);
}

void printLabelled(std::string& out, std::string_view label, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "{}{}:{} {}\n", color::kBold, label, color::kReset,
                 value);
}

// Printed even when both versions are empty, since getVersionColor turns an empty one into
// "unknown".
void printVersionLine(std::string& out, const model::UpdateReportItem& update) {
  fmt::format_to(std::back_inserter(out), "  Version: {}→{}\n",
                 getVersionColor(update.currentVersion), getVersionColor(update.availableVersion));
}

void printSeverityLine(std::string& out, const model::UpdateReportItem& update) {
  if (update.severity.empty()) return;
  fmt::format_to(std::back_inserter(out), "  Severity: {}{}{}\n", getSeverityColor(update.severity),
                 update.severity, color::kReset);
}

void printDescriptionLine(std::string& out, const model::UpdateReportItem& update) {
  if (update.packageDescription.empty()) return;
  fmt::format_to(std::back_inserter(out), "  Description: {}\n",
                 truncateString(update.packageDescription, kDescriptionWidth));
}

void printCveLine(std::string& out, const model::UpdateReportItem& update) {
  if (!update.cveList || update.cveList->empty()) return;
  fmt::format_to(std::back_inserter(out), "  CVEs: {}\n", joinCves(update, ", "));
}

// An absent list gives an empty string, which printOptional takes as no line and the CSV export as
// a blank column.
std::string joinCves(const model::UpdateReportItem& update, std::string_view separator) {
  return update.cveList ? text::join(*update.cveList, separator) : std::string();
}

}  // namespace halvane::display
