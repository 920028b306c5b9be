#pragma once

// What the package scanners share in reading their tools' output: matching a
// line against a compiled pattern and turning the facts of one line into an
// update item.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "model/records.h"

namespace halvane::scanner {

// Options for the line patterns: bytes rather than UTF-8, so a stray
// non-UTF-8 byte in a name is one more non-space character instead of a
// reason for the line not to match.
RE2::Options toolOutputPatternOptions();

// The N capture groups of `pattern` matched against `line`, or nothing when
// the line does not match. The views point into `line`.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> matchGroups(const RE2& pattern,
                                                           std::string_view line) {
  re2::StringPiece groups[N + 1];
  if (!pattern.Match(line, 0, line.size(), RE2::UNANCHORED, groups, N + 1)) return std::nullopt;
  std::array<std::string_view, N> out;
  for (std::size_t i = 0; i < N; ++i)
    out[i] = std::string_view(groups[i + 1]);
  return out;
}

// The facts a package scanner reads for one pending update.
struct PackageUpdate {
  std::string_view packageType;
  std::string_view name;
  std::string_view currentVersion;
  std::string_view availableVersion;
  std::string_view severity;
  std::string_view repository;
  std::string_view architecture;
};

// Appends the item of one package update to `items`, built in its place, and
// returns it: no description, CVE list, KB id or size; metadata holds the one
// key "architecture".
model::UpdateReportItem& appendUpdateItem(std::vector<model::UpdateReportItem>& items,
                                          const PackageUpdate& update);

}  // namespace halvane::scanner
