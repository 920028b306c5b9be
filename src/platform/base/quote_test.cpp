/*
 * Checks the escaping functions on tables of input and expected output, covering control
 * characters, quotes, backslashes and UTF-8 text. Expected texts are mostly raw strings, in which
 * \n stands for a backslash and an n, as the functions write it.
 */
#include "platform/base/quote.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(Quoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The text with a NUL is built with an explicit length of 7, as a view made from the bare
  // literal would end at the NUL and be empty.
  const Case cases[] = {
      {"", R"("")"},
      {"apt-get", R"("apt-get")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string_view("\x00\x1b[31m\x7f", 7), R"("\x00\x1b[31m\x7f")"},
      {"gr\xc3\xbc\xc3\x9f 🚩", "\"gr\xc3\xbc\xc3\x9f 🚩\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.text), c.expected) << c.expected;
  }
}

TEST(EscapeControls, LeavesNoLineBreakOrEscapeSequence) {
  struct Case {
    std::string_view text;
    std::string_view oneLine;    // LineFeeds::escape
    std::string_view manyLines;  // LineFeeds::keep
  };
  // The C1 input is split into two literals because a hex escape takes in all hex digits that
  // follow: "\x9b31" would not be the byte 0x9b and then "31".
  const Case cases[] = {
      {"plain text: 1.2-3 [a b] \"q\" C:\\dir ✓ 🚩", "plain text: 1.2-3 [a b] \"q\" C:\\dir ✓ 🚩",
       "plain text: 1.2-3 [a b] \"q\" C:\\dir ✓ 🚩"},
      {"c1\n2026/01/01 00:00:00 [AUDIT] forged", R"(c1\n2026/01/01 00:00:00 [AUDIT] forged)",
       "c1\n2026/01/01 00:00:00 [AUDIT] forged"},
      {"x:\x1b[31mred\x1b[0m", R"(x:\x1b[31mred\x1b[0m)", R"(x:\x1b[31mred\x1b[0m)"},
      {"cr\roverwrites\ttab\v\f\a\b", R"(cr\roverwrites\ttab\v\f\a\b)",
       R"(cr\roverwrites\ttab\v\f\a\b)"},
      {std::string_view("nul\0del\x7f", 8), R"(nul\x00del\x7f)", R"(nul\x00del\x7f)"},
      // U+009B is a one-character CSI; U+00A0 and U+0100 are ordinary letters.
      {"\xc2\x9b"
       "31m \xc2\x85 \xc2\xa0 \xc4\x80",
       R"(\u009b31m \u0085 )"
       "\xc2\xa0 \xc4\x80",
       R"(\u009b31m \u0085 )"
       "\xc2\xa0 \xc4\x80"},
      // A lone lead byte at the end is no character of its own.
      {"end\xc2", "end\xc2", "end\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeControls(c.text), c.oneLine) << c.oneLine;
    // Only the entry with a line feed differs between the two modes; the others show that keep
    // spares nothing else, such as a carriage return.
    EXPECT_EQ(escapeControls(c.text, LineFeeds::keep), c.manyLines) << c.manyLines;
  }
}

TEST(AuditArgument, QuotesAllButPlainArguments) {
  struct Case {
    std::string_view argument;
    std::string_view shown;
  };
  // The last entry needs the raw string delimiter x, because its text contains a parenthesis
  // followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {"install", "install"},
      {"--dry-run", "--dry-run"},
      {"libstdc++6", "libstdc++6"},
      {"foo:amd64", "foo:amd64"},
      {"registry.example.test:5000/team/app@sha256:0a1b",
       "registry.example.test:5000/team/app@sha256:0a1b"},
      {"/usr/bin/apt-get", "/usr/bin/apt-get"},
      {"", R"("")"},
      {"foo bar", R"("foo bar")"},
      {"alpine;id", R"("alpine;id")"},
      {"a\n2026/01/01 00:00:00 [AUDIT] forged", R"("a\n2026/01/01 00:00:00 [AUDIT] forged")"},
      {"\x1b[2J", R"("\x1b[2J")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"$(id)", R"x("$(id)")x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auditArgument(c.argument), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace halvane
