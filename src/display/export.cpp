/*
 * Appends the update list to the caller's string as indented JSON or as CSV, by a format name
 * compared in lower case. The detailed view hands over to it when a format is given.
 */
#include "display/export.h"

#include <fmt/format.h>

#include "display/lines.h"
#include "platform/json.h"
#include "platform/text.h"

namespace halvane::display {
namespace {

constexpr std::string_view kCsvHeader =
    "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,"
    "SizeBytes\n";

// Commas would start a new field and line feeds a new record.
std::string cleanDescription(std::string_view description) {
  // Turns "a, b" followed by a line feed and "c" into "a; b c", which stays one field of one
  // record.
  return text::replaceAll(text::replaceAll(description, ",", ";"), "\n", " ");
}

}  // namespace

Status exportResults(std::string& out, const UpdateList& updates, std::string_view format) {
  const std::string chosen = text::toLower(format);
  if (chosen == "csv") {
    exportCsv(out, updates);
    return {};
  }
  if (chosen == "json") {
    // Encoded into its own string first, so a failure leaves the caller's output unchanged.
    auto text = json::encode(updates, json::Style::indented);
    if (!text) return std::unexpected(text.error());
    out += *text;
    out += '\n';
    return {};
  }
  return fail("unsupported export format: {} (supported: json, csv)", format);
}

void exportCsv(std::string& out, const UpdateList& updates) {
  out += kCsvHeader;
  // An absent list still gives the header line, just as an empty one does.
  if (!updates) return;
  for (const auto& u : *updates) {
    // Identifiers are joined with semicolons, so CVE-1;CVE-2 takes up a single column.
    fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{}\n", u.packageType,
                   u.packageName, u.currentVersion, u.availableVersion, u.severity,
                   joinCves(u, ";"), cleanDescription(u.packageDescription), u.sizeBytes);
  }
}

}  // namespace halvane::display
