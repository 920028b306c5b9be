#pragma once

// Hands a list of updates to other tools: JSON or CSV instead of the
// coloured views.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "platform/base/error.h"

namespace halvane::display {

// A list of updates as the views and the export take it; absent when a scan
// found nothing (exported as null, while a present empty list gives []).
using UpdateList = std::optional<std::vector<model::UpdateReportItem>>;

// Appends the list in `format` ("json" or "csv", in any letter case) to
// `out`. Fails, appending nothing, with "unsupported export format: %s
// (supported: json, csv)" showing the format as given, or when the JSON
// cannot be written.
Status exportResults(std::string& out, const UpdateList& updates, std::string_view format);

// The same on standard output.
Status exportResults(const UpdateList& updates, std::string_view format);

// Appends the CSV form: a header line, then one line of eight fields per
// update, with the CVEs joined by ";" and the description's commas made ";"
// and its line feeds blanks. Every text field has its control characters
// escaped (escapeControls), a "'" before a leading "=", "+", "-" or "@" so
// that no spreadsheet takes it for a formula, and RFC 4180 quotes when it
// holds a comma or a quote.
void exportCsv(std::string& out, const UpdateList& updates);

}  // namespace halvane::display
