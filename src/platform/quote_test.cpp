#include "platform/quote.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(Quoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The text that starts with a NUL gives its length, 7 bytes, because a string_view made from the
  // bare literal would stop at the NUL and be empty. The last case shows that bytes from 0x80 up
  // pass through unchanged.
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

}  // namespace
}  // namespace halvane
