#include "display/colors.h"

#include <atomic>

#include <fmt/format.h>

#include "platform/base/text.h"

namespace halvane::display {
namespace {

struct SeverityIcon {
  std::string_view severity;  // lower case
  std::string_view icon;
};

// There is no entry for "info", which therefore gets the default blue disc, in line with its blue
// text colour.
constexpr std::array<SeverityIcon, 6> kSeverityIcons{{
    {"critical", "🔴"},
    {"high", "🔴"},
    {"important", "🔴"},
    {"medium", "🟡"},
    {"moderate", "🟡"},
    {"low", "🟢"},
}};

constexpr std::string_view kDefaultIcon = "🔵";

// A sequence added to the color namespace must be added here too, or withoutColor leaves it in the
// text.
constexpr std::array<std::string_view, 9> kSequences{
    color::kReset, color::kBold,    color::kRed,  color::kGreen, color::kYellow,
    color::kBlue,  color::kMagenta, color::kCyan, color::kWhite};

// Atomic, so one thread may set it while others read it.
std::atomic<bool> colorEnabled{true};

}  // namespace

void setColorOutput(bool enabled) {
  colorEnabled = enabled;
}

bool colorOutput() {
  return colorEnabled;
}

std::string withoutColor(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t skip = 0;
    if (text[i] == '\033') {
      for (std::string_view sequence : kSequences) {
        // No listed sequence is the start of another, so at most one matches and their order does
        // not matter. An escape that matches none is copied like other text.
        if (text.substr(i).starts_with(sequence)) skip = sequence.size();
      }
    }
    if (skip > 0) {
      i += skip;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string boldColor(std::string_view color) {
  return std::string(color::kBold) + std::string(color);
}

std::string_view getSeverityColor(std::string_view severity) {
  for (const auto& entry : kSeverityColors) {
    if (entry.severity == severity) return entry.color;
  }
  return color::kWhite;
}

std::string_view getPackageIcon(std::string_view severity) {
  const std::string lower = text::toLower(severity);
  for (const auto& entry : kSeverityIcons) {
    if (entry.severity == lower) return entry.icon;
  }
  return kDefaultIcon;
}

std::string getVersionColor(std::string_view version) {
  if (version.empty()) return fmt::format("{}unknown{}", color::kRed, color::kReset);
  return fmt::format("{}{}{}", color::kCyan, version, color::kReset);
}

}  // namespace halvane::display
