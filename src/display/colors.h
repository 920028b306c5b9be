#pragma once

// The colours and icons of the terminal views. The views are rendered with
// colour; on standard output the colour is dropped when colourOutput() is off.

#include <array>
#include <string>
#include <string_view>

namespace halvane::display {

// ANSI escape sequences, written straight into the text. "Bold red" and the
// like are two sequences one after the other, bold first.
namespace color {
inline constexpr std::string_view kReset = "\033[0m";
inline constexpr std::string_view kBold = "\033[1m";
inline constexpr std::string_view kRed = "\033[31m";
inline constexpr std::string_view kGreen = "\033[32m";
inline constexpr std::string_view kYellow = "\033[33m";
inline constexpr std::string_view kBlue = "\033[34m";
inline constexpr std::string_view kMagenta = "\033[35m";
inline constexpr std::string_view kCyan = "\033[36m";
inline constexpr std::string_view kWhite = "\033[37m";
}  // namespace color

// Bold followed by the colour.
std::string boldColor(std::string_view color);

// Whether the views written to standard output keep their colour; on until
// set. The entry sets it once, from the command line, the environment and
// whether standard output is a terminal.
void setColorOutput(bool enabled);
bool colorOutput();

// `text` without the colour sequences above; everything else, the layout
// included, stays as it is.
std::string withoutColor(std::string_view text);

struct SeverityColor {
  std::string_view severity;
  std::string_view color;
};

// The colour of each severity name, matched exactly (case-sensitively).
// "important", the grade of security updates, is of the urgent class.
inline constexpr std::array<SeverityColor, 7> kSeverityColors{{
    {"critical", color::kRed},
    {"high", color::kRed},
    {"important", color::kRed},
    {"medium", color::kYellow},
    {"moderate", color::kYellow},
    {"low", color::kGreen},
    {"info", color::kBlue},
}};

// The colour kSeverityColors holds for exactly `severity`; white when none.
std::string_view getSeverityColor(std::string_view severity);

// A coloured disc for the severity, compared in lower case; blue for any
// severity without one of its own, the empty one included.
std::string_view getPackageIcon(std::string_view severity);

// The version in cyan, or a red "unknown" when it is empty.
std::string getVersionColor(std::string_view version);

}  // namespace halvane::display
