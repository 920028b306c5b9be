#include "display/colors.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace halvane::display {
namespace {

struct SeverityIcon {
  std::string_view severity;  // lower case
  std::string_view icon;
};

constexpr std::array<SeverityIcon, 5> kSeverityIcons{{
    {"critical", "🔴"},
    {"high", "🔴"},
    {"medium", "🟡"},
    {"moderate", "🟡"},
    {"low", "🟢"},
}};

constexpr std::string_view kDefaultIcon = "🔵";

}  // namespace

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
