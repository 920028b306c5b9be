#include "scanner/tool_output.h"

#include <string>

#include <gtest/gtest.h>

namespace halvane::scanner {
namespace {

using namespace std::string_literals;

// The runs eight bytes at a time against a byte at a time: one byte of each
// kind at every place of words from empty to three blocks long, so that the
// run ends inside a block, at its edge and in the tail after the last block.
TEST(ToolLineRuns, WordAndSpaceEndAtTheFirstByteThatEndsThem) {
  // White space, \v (no white space to the expressions), the name's slash,
  // bytes just beside the blank and the slash, NUL, and bytes above 0x7f.
  const std::string kinds = " \t\n\f\r\v/!.\x1f\0\x80\xff"s;
  const auto wordByBytes = [](std::string_view s, char stop) {
    size_t n = 0;
    while (n < s.size() && !isPatternSpace(s[n]) && s[n] != stop)
      ++n;
    return n;
  };
  const auto spaceByBytes = [](std::string_view s) {
    size_t n = 0;
    while (n < s.size() && isPatternSpace(s[n]))
      ++n;
    return n;
  };
  for (size_t length = 0; length <= 24; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (char kind : kinds) {
        std::string word(length, 'a');
        std::string blanks(length, ' ');
        if (at < length) word[at] = blanks[at] = kind;
        for (char stop : {' ', '/'}) {
          EXPECT_EQ(wordLength(word, stop), wordByBytes(word, stop))
              << length << " " << at << " " << int(kind) << " " << stop;
        }
        EXPECT_EQ(spaceLength(blanks), spaceByBytes(blanks))
            << length << " " << at << " " << int(kind);
      }
    }
  }
}

}  // namespace
}  // namespace halvane::scanner
