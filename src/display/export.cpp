#include "display/export.h"

#include <fmt/format.h>

#include "display/lines.h"
#include "platform/base/quote.h"
#include "platform/base/text.h"
#include "platform/json/json.h"

namespace halvane::display {
namespace {

constexpr std::string_view kCsvHeader =
    "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,"
    "SizeBytes\n";

// The description's commas and line feeds give way to ";" and blanks, as
// they always have in this export, before it is quoted like every field.
std::string cleanDescription(std::string_view description) {
  // Turns "a, b" followed by a line feed and "c" into "a; b c", which stays one field of one
  // record.
  return text::replaceAll(text::replaceAll(description, ",", ";"), "\n", " ");
}

// A text field as a spreadsheet or a terminal may safely meet it: control
// characters escaped as in the displays, a leading "=", "+", "-" or "@" (a
// formula to a spreadsheet) defused with a "'", and the field quoted as
// RFC 4180 has it when it holds a comma or a quote.
std::string csvField(std::string_view text) {
  std::string field = escapeControls(text);
  if (!field.empty() && std::string_view("=+-@").find(field.front()) != std::string_view::npos) {
    field.insert(0, 1, '\'');
  }
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  return "\"" + text::replaceAll(field, "\"", "\"\"") + "\"";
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
  if (!updates) return;
  for (const auto& u : *updates) {
    fmt::format_to(std::back_inserter(out), "{},{},{},{},{},{},{},{}\n", csvField(u.packageType),
                   csvField(u.packageName), csvField(u.currentVersion),
                   csvField(u.availableVersion), csvField(u.severity), csvField(joinCves(u, ";")),
                   csvField(cleanDescription(u.packageDescription)), u.sizeBytes);
  }
}

}  // namespace halvane::display
