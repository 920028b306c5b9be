#include "display/colors.h"

#include <atomic>

#include <fmt/format.h>

#include "platform/text.h"

namespace halvane::display {
namespace {

struct SeverityIcon {
  std::string_view severity;  // lower case
  std::string_view icon;
};

constexpr std::array<SeverityIcon, 6> kSeverityIcons{{
    {"critical", "🔴"},
    {"high", "🔴"},
    {"important", "🔴"},
    {"medium", "🟡"},
    {"moderate", "🟡"},
    {"low", "🟢"},
}};

constexpr std::string_view kDefaultIcon = "🔵";

constexpr std::array<std::string_view, 9> kSequences{color::reset,   color::bold,   color::red,
                                                     color::green,   color::yellow, color::blue,
                                                     color::magenta, color::cyan,   color::white};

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
  return std::string(color::bold) + std::string(color);
}

std::string_view getSeverityColor(std::string_view severity) {
  for (const auto& entry : SeverityColors) {
    if (entry.severity == severity) return entry.color;
  }
  return color::white;
}

std::string_view getPackageIcon(std::string_view severity) {
  const std::string lower = text::toLower(severity);
  for (const auto& entry : kSeverityIcons) {
    if (entry.severity == lower) return entry.icon;
  }
  return kDefaultIcon;
}

std::string getVersionColor(std::string_view version) {
  if (version.empty()) return fmt::format("{}unknown{}", color::red, color::reset);
  return fmt::format("{}{}{}", color::cyan, version, color::reset);
}

}  // namespace halvane::display
