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

#include "client/records.h"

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

// The white space of the line patterns' \s: RE2's, which leaves out \v.
constexpr bool isPatternSpace(char c) {
  // Most bytes lie above the blank: one comparison settles them.
  return static_cast<unsigned char>(c) <= ' ' &&
         (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r');
}

// The length of the run at the front of `s` of bytes that are neither white
// space nor `stop`.
size_t wordLength(std::string_view s, char stop);

// The length of the run of white space at the front of `s`.
size_t spaceLength(std::string_view s);

// Reads a line from the left in runs, for finding a pattern's groups by
// position once the pattern has matched.
class ToolLineCursor {
 public:
  explicit ToolLineCursor(std::string_view line) : rest_(line) {}

  // A run of anything but white space, a run of anything but white space and
  // `stop`, and a run of white space, taken off the front.
  std::string_view word() { return take(wordLength(rest_, ' ')); }
  std::string_view wordUntil(char stop) { return take(wordLength(rest_, stop)); }
  std::string_view space() { return take(spaceLength(rest_)); }
  // Takes `literal` off the front; false, taking nothing, when it is not there.
  bool skip(std::string_view literal) {
    if (!rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view take(size_t n) {
    const std::string_view taken = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return taken;
  }

  std::string_view rest_;
};

// The N groups of `pattern` in `line`, or nothing when the line does not
// match. `groupsOf` reads the groups by position and finds them only on lines
// the pattern matches, with the bounds its captures give (the differential
// tests and the fuzz targets hold it to that), so a line it reads costs no
// run of RE2 at all. On every other line the pattern decides, as a yes or no
// first (RE2's fast automaton; with captures asked for, RE2 would run its
// backtracker on a short line straight away), then with its captures.
template <std::size_t N, class GroupFinder>
std::optional<std::array<std::string_view, N>> matchedGroups(const RE2& pattern,
                                                             std::string_view line,
                                                             GroupFinder groupsOf) {
  if (auto groups = groupsOf(line)) return groups;
  if (!pattern.Match(line, 0, line.size(), RE2::UNANCHORED, nullptr, 0)) return std::nullopt;
  return matchGroups<N>(pattern, line);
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
client::UpdateReportItem& appendUpdateItem(std::vector<client::UpdateReportItem>& items,
                                           const PackageUpdate& update);

}  // namespace halvane::scanner
