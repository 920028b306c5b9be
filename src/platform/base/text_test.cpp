/*
 * Pins the edge cases of the text helpers: blank input, empty pieces, line endings and the length
 * limit for a line. Expected lists are views of literals and compare by content, not by address.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

namespace halvane::text {
namespace {

using Views = std::vector<std::string_view>;

TEST(Text, TrimAndFields) {
  EXPECT_EQ(trimSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(fields("  kernel.x86_64\t 5.14  baseos \n"),
            (Views{"kernel.x86_64", "5.14", "baseos"}));
  EXPECT_TRUE(fields(" \t\n").empty());
}

TEST(Text, SplitKeepsEmptyPieces) {
  EXPECT_EQ(split("a//b/", "/"), (Views{"a", "", "b", ""}));
  EXPECT_EQ(split("", "/"), (Views{""}));
  EXPECT_EQ(split("a\n\nb", "\n\n"), (Views{"a", "b"}));
}

TEST(Text, ScanLinesFollowsTheToolOutputRules) {
  const struct {
    std::string in;
    Views out;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},  // only a carriage return at the end of a line goes
      {"a\n\nb", {"a", "", "b"}},
      {"last\r", {"last"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanLines(c.in), c.out) << c.in;
    // Checks only that the bound is never too small; it may exceed the count, as for "a\n", where
    // it is 2 for one line.
    EXPECT_GE(lineCountBound(c.in), c.out.size()) << c.in;
  }
}

TEST(Text, ScanLinesStopsAtALineOf64KiB) {
  // 65,535 bytes is the longest line still returned; one byte more ends the reading.
  const std::string fits(65535, 'x');
  const std::string tooLong(65536, 'y');
  EXPECT_EQ(scanLines("a\n" + fits + "\nb\n").size(), 3u);
  EXPECT_EQ(scanLines("a\n" + tooLong + "\nb\n"), (Views{"a"}));
  EXPECT_EQ(scanLines("a\n" + tooLong), (Views{"a"}));
  // The carriage return counts towards the length before it is dropped.
  EXPECT_EQ(scanLines("a\n" + fits + "\r\nb").size(), 1u);
  // The reader stops there too, and stays stopped.
  const std::string stopped = "a\n" + tooLong + "\nb\n";
  // The reader keeps a view, so the text is a named string that lives as long as the reader does.
  LineReader reader(stopped);
  EXPECT_EQ(reader.next(), "a");
  EXPECT_EQ(reader.next(), std::nullopt);
  // A second call after the stop shows that "b", which follows the long line, is not picked up
  // later.
  EXPECT_EQ(reader.next(), std::nullopt);
}

TEST(Text, JoinReplaceAndLists) {
  EXPECT_EQ(join({"a", "b", "c"}, "; "), "a; b; c");
  EXPECT_EQ(join({}, ","), "");
  EXPECT_EQ(replaceAll("fixes a, b,\nand c", ",", ";"), "fixes a; b;\nand c");
  EXPECT_EQ(formatList({"libbar-a", "libbar-b"}), "[libbar-a libbar-b]");
  EXPECT_EQ(formatList({}), "[]");
  EXPECT_EQ(toLower("Security-UPDATES"), "security-updates");
}

}  // namespace
}  // namespace halvane::text
