#pragma once

// The lines the terminal views have in common, each written once. Every
// printer appends to `out`; the optional ones write nothing when their value
// is empty.

#include <string>
#include <string_view>

#include "model/records.h"

namespace halvane::display {

// A line of `count` copies of `glyph`.
void printRule(std::string& out, std::string_view glyph, int count);

// The text in the given colour sequence, then reset and a line feed.
void printStyledLine(std::string& out, std::string_view style, std::string_view text);

// "<bold>Label:<reset> value": the labelled line of the detailed and status views.
void printLabelled(std::string& out, std::string_view label, std::string_view value);

// "  Version: current→available", each side coloured by getVersionColor.
void printVersionLine(std::string& out, const model::UpdateReportItem& update);

// "  Severity: " and the severity in its colour; only when there is one.
void printSeverityLine(std::string& out, const model::UpdateReportItem& update);

// "  Description: " and the description cut to 60 bytes; only when there is one.
void printDescriptionLine(std::string& out, const model::UpdateReportItem& update);

// "  CVEs: " and the identifiers joined by ", "; only when there are any.
void printCveLine(std::string& out, const model::UpdateReportItem& update);

// The CVE identifiers joined by `separator`; empty when there are none.
std::string joinCves(const model::UpdateReportItem& update, std::string_view separator);

}  // namespace halvane::display
