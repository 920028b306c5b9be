#include "packages/dnf_dependencies.h"

#include <algorithm>
#include <array>
#include <utility>

#include <re2/re2.h>

#include "packages/dependency_list.h"
#include "packages/package_names.h"
#include "platform/base/text.h"

namespace halvane::packages {
namespace {

// The text after the first "Installing dependencies:" up to the first empty
// line (two newlines in a row), "Transaction Summary:" or the end. Read as
// bytes, so that a byte that is no UTF-8 is one more byte of the section
// rather than the end of the match.
const RE2& dependencySection() {
  static const RE2 re("(?s)Installing dependencies:(.*?)(\\n\\n|\\z|Transaction Summary:)",
                      RE2::Latin1);
  return re;
}

const RE2& installSummary() {
  static const RE2 re(
      "(?s)Transaction Summary:\\s*\\n\\s*Install\\s+(\\d+) Packages?\\s*\\n"
      "((?:\\s+\\d+\\s+[a-zA-Z0-9+._-]+\\s+[a-zA-Z0-9:.]+.*\\n?)*)");
  return re;
}

constexpr std::array<std::string_view, 4> kArchitectures = {"x86_64", "noarch", "i386", "arm64"};

bool hasDotOrDigit(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

std::string extractPackageNameFromDnfLine(std::string_view line) {
  const size_t dot = line.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view after = line.substr(dot + 1);
    if (std::ranges::any_of(kArchitectures,
                            [&](std::string_view arch) { return after.starts_with(arch); })) {
      line = line.substr(0, dot);
    }
  }
  // The first word, and whether another follows, without splitting the
  // whole line: this runs for every line of a dry run's table.
  const std::string_view words = text::trimSpace(line);
  if (words.empty()) return {};
  const std::string_view word =
      words.substr(0, std::ranges::find_if(words, text::isSpace) - words.begin());
  const bool lone = word.size() == words.size();
  // A lone word may be name-version ("perl-5.30"); in a transaction table
  // line the first column is the whole name ("java-17-openjdk-headless").
  const size_t dash = word.find('-');
  if (lone && dash != std::string_view::npos && dash > 0 && hasDotOrDigit(word.substr(dash + 1))) {
    return std::string(word.substr(0, dash));
  }
  return std::string(word);
}

std::vector<std::string> parseDependenciesFromDnfOutput(std::string_view output,
                                                        std::string_view packageName) {
  std::vector<std::string> candidates;

  re2::StringPiece section;
  if (RE2::PartialMatch(output, dependencySection(), &section)) {
    for (std::string_view rawLine : text::split(std::string_view(section), "\n")) {
      const std::string_view line = text::trimSpace(rawLine);
      if (line.empty() || text::contains(line, "Dependencies")) continue;
      if (std::string name = extractPackageNameFromDnfLine(line); !name.empty()) {
        candidates.push_back(std::move(name));
      }
    }
  }

  re2::StringPiece summary;
  if (RE2::PartialMatch(output, installSummary(), nullptr, &summary)) {
    for (std::string_view rawLine : text::split(std::string_view(summary), "\n")) {
      const std::string_view line = text::trimSpace(rawLine);
      if (line.empty()) continue;
      if (std::string name = extractPackageNameFromDnfLine(line);
          !name.empty() && name != packageName) {
        candidates.push_back(std::move(name));
      }
    }
  }

  return keepFirstSightings(std::move(candidates), packageName, &isRpmPackageName);
}

}  // namespace halvane::packages
