#pragma once

// Small text helpers shared by the parsers of tool output and the messages.
// White space means the ASCII white-space characters " \t\n\v\f\r".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::text {

bool isSpace(char c);

// The text without white space at either end.
std::string_view trimSpace(std::string_view s);

// The runs of non-white-space characters, in order; empty for blank text.
std::vector<std::string_view> fields(std::string_view s);

// Splits at every occurrence of `separator` (which must not be empty); n
// separators give n + 1 pieces, empty pieces included.
std::vector<std::string_view> split(std::string_view s, std::string_view separator);

// The lines of a tool's output, read the way the scanners read it: a line
// ends at "\n", a "\r" just before the end of a line is dropped, the last line
// needs no "\n" (and an empty remainder after the last "\n" is no line). A line
// of 65,536 bytes or more ends the reading: only the lines before it are
// returned.
std::vector<std::string_view> scanLines(std::string_view s);

// The same lines one at a time, for a parser that looks at each once and
// needs no list of them.
class LineReader {
 public:
  explicit LineReader(std::string_view s) : rest_(s) {}

  // The next line, or nothing once the lines are read.
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
};

// An upper bound of the number of lines of `s` (its newlines and one more),
// for sizing a list before reading them.
size_t lineCountBound(std::string_view s);

std::string toLower(std::string_view s);

// True when the two texts are equal without regard to ASCII letter case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

bool contains(std::string_view s, std::string_view part);

std::string join(const std::vector<std::string>& items, std::string_view separator);

// Every occurrence of `from` (not empty) replaced by `to`.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

// A list the way the agent's messages show one: "[a b c]".
std::string formatList(const std::vector<std::string>& items);

}  // namespace halvane::text
