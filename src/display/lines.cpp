#include "display/lines.h"

#include <fmt/format.h>

#include "display/colors.h"
#include "display/format.h"
#include "platform/text.h"

namespace halvane::display {
namespace {

// Descriptions in the scan view are cut to fit one line.
constexpr size_t kDescriptionWidth = 60;

}  // namespace

void printRule(std::string& out, std::string_view glyph, int count) {
  for (int i = 0; i < count; ++i)
    out += glyph;
  out += '\n';
}

void printStyledLine(std::string& out, std::string_view style, std::string_view text) {
  fmt::format_to(std::back_inserter(out), "{}{}{}\n", style, text, color::reset);
}

void printLabelled(std::string& out, std::string_view label, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "{}{}:{} {}\n", color::bold, label, color::reset, value);
}

void printVersionLine(std::string& out, const client::UpdateReportItem& update) {
  fmt::format_to(std::back_inserter(out), "  Version: {}→{}\n",
                 getVersionColor(update.CurrentVersion), getVersionColor(update.AvailableVersion));
}

void printSeverityLine(std::string& out, const client::UpdateReportItem& update) {
  if (update.Severity.empty()) return;
  fmt::format_to(std::back_inserter(out), "  Severity: {}{}{}\n", getSeverityColor(update.Severity),
                 update.Severity, color::reset);
}

void printDescriptionLine(std::string& out, const client::UpdateReportItem& update) {
  if (update.PackageDescription.empty()) return;
  fmt::format_to(std::back_inserter(out), "  Description: {}\n",
                 truncateString(update.PackageDescription, kDescriptionWidth));
}

void printCVELine(std::string& out, const client::UpdateReportItem& update) {
  if (!update.CVEList || update.CVEList->empty()) return;
  fmt::format_to(std::back_inserter(out), "  CVEs: {}\n", joinCVEs(update, ", "));
}

std::string joinCVEs(const client::UpdateReportItem& update, std::string_view separator) {
  return update.CVEList ? text::join(*update.CVEList, separator) : std::string();
}

}  // namespace halvane::display
