/*
 * Checks two steps apart from each other: how the shell output of apt-config is unquoted, from
 * literal strings, and how the dpkg folder is derived from it, with a stub script run as
 * apt-config. Both tests walk a table and put the row's name into SCOPED_TRACE, so a failure tells
 * which row broke. A row with std::nullopt expects a refusal, which is not the same as an empty
 * value.
 */
#include "packages/apt_config.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/stub_tools.h"

namespace halvane::packages {
namespace {

using namespace std::string_literals;

// Parentheses are needed here: with braces the length and the letter would be taken as a list of
// characters.
const std::string kMebibyte(std::size_t{1} << 20, 'x');

// "Quotes" goes through every branch of the loop: '/it' gives /it, \' gives a quote, 's/st' gives
// s/st, \' gives another quote, and the empty piece '' adds nothing before the line feed ends the
// value. "Nul" expects the byte to be kept, since refusing it is left to aptDpkgAdminDirectory;
// its s suffix keeps the literal from ending at that byte.
TEST(ReadAptConfigShell, ReadsTheValueAsAShellWould) {
  const struct {
    const char* name;
    std::string output;
    std::optional<std::string> value;
  } cases[] = {
      {"Plain", "STATUS='/var/lib/dpkg/status'\n", "/var/lib/dpkg/status"},
      {"AfterAnotherVariable", "OTHER='x'\nSTATUS='/srv/status'\n", "/srv/status"},
      {"NotALongerName", "XSTATUS='/a'\nSTATUSX='/b'\n", std::nullopt},
      {"Blank", "STATUS='/it is/status'\n", "/it is/status"},
      // apt-config writes a quote as '\'' and may end on an empty piece.
      {"Quotes", "STATUS='/it'\\''s/st'\\'''\n", "/it's/st'"},
      {"LineFeedInside", "STATUS='/a\nb/status'\n", "/a\nb/status"},
      {"Empty", "STATUS=''\n", ""},
      // Hostile answers.
      {"NothingAtAll", "", std::nullopt},
      {"EmptyLine", "\n", std::nullopt},
      {"NameOnly", "STATUS=", std::nullopt},
      {"NameThenNewline", "STATUS=\n", std::nullopt},
      {"OpeningQuoteOnly", "STATUS='", std::nullopt},
      {"ClosingQuoteOnly", "STATUS=/var/lib/dpkg/status'\n", std::nullopt},
      {"OneQuoteBetweenBoth", "STATUS='\n", std::nullopt},
      {"Unquoted", "STATUS=/var/lib/dpkg/status\n", std::nullopt},
      {"TextAfterTheQuote", "STATUS='/a'b\n", std::nullopt},
      {"EscapeCutShort", "STATUS='/a'\\", std::nullopt},
      {"NoNewline", "STATUS='/var/lib/dpkg/status'", "/var/lib/dpkg/status"},
      {"Nul", "STATUS='/a\0b'\n"s, "/a\0b"s},
      {"MebibyteValue", "STATUS='/" + kMebibyte + "'\n", "/" + kMebibyte},
      {"MebibyteUnclosed", "STATUS='/" + kMebibyte, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAptConfigShell(c.output, "STATUS"), c.value);
  }
}

// In "AtTheRoot" the last slash is also the first character, so the folder is "/" and not an empty
// string. "Fails" prints a usable path but exits with 100: the exit status outweighs the output.
TEST(AptDpkgAdminDirectory, TheFolderOfTheStatusFileThatAptNames) {
  const struct {
    const char* name;
    const char* aptConfig;  // null: not installed
    std::optional<std::string> directory;
  } cases[] = {
      {"StandardHost", "printf \"STATUS='/var/lib/dpkg/status'\\n\"", "/var/lib/dpkg"},
      {"PrivateRoot", "printf \"STATUS='/srv/root/var/lib/dpkg/status'\\n\"",
       "/srv/root/var/lib/dpkg"},
      {"AtTheRoot", "printf \"STATUS='/status'\\n\"", "/"},
      {"Relative", "printf \"STATUS='var/lib/dpkg/status'\\n\"", std::nullopt},
      {"EmptyValue", "printf \"STATUS=''\\n\"", std::nullopt},
      {"Nul", "printf \"STATUS='/a\\0b/status'\\n\"", std::nullopt},
      {"Fails", "printf \"STATUS='/srv/status'\\n\"; exit 100", std::nullopt},
      {"Missing", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that no stub or recorded call carries over; "Missing" also relies
    // on the host's own apt-config staying out of reach.
    testing::StubTools tools(testing::StubTools::OtherTools::hide);
    if (c.aptConfig != nullptr) tools.add("apt-config", c.aptConfig);
    EXPECT_EQ(aptDpkgAdminDirectory(), c.directory);
    // Without a stub nothing can record a call. Comparing the whole vector checks the arguments
    // and also that apt-config ran exactly once.
    if (c.aptConfig != nullptr) {
      EXPECT_EQ(tools.callLines(),
                std::vector<std::string>{"apt-config shell STATUS Dir::State::status/f"});
    }
  }
}

}  // namespace
}  // namespace halvane::packages
