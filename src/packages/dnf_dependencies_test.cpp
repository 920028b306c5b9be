/*
 * Checks the reading of dnf output at two levels: the name taken from a single line, and the list
 * taken from a whole dry run, which calls the first for each line it reads. Each level has a table
 * of ordinary input and one of malformed input, and the list is also checked against recorded
 * output. The line level does not judge whether a word is a valid name; that happens only in the
 * list, so odd words that come back from the first must be gone from the second.
 */
#include "packages/dnf_dependencies.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/stub_tools.h"
#include "support/testbed.h"

namespace halvane::packages {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A row has no name of its own, so a failing test is recognised by the line that the assertion
// prints.
struct NameCase {
  const char* line;
  const char* name;
};

class ExtractDnfNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExtractDnfNameTest, GivesThePackageName) {
  EXPECT_EQ(extractPackageNameFromDnfLine(GetParam().line), GetParam().name)
      << "line: \"" << GetParam().line << "\"";
}

// "bash-5.2.15-3.fc38.x86_64" takes both cuts: the text after the last dot is an architecture,
// which leaves the lone word "bash-5.2.15-3.fc38", and the digits after its first dash reduce that
// to "bash". "python3-libs" and "gcc-c++" stay whole because no dot or digit follows the dash, and
// "-devel" because its dash is the first character. The java and xorg lines have digits after a
// dash too, but further columns follow, so the first word is not cut.
INSTANTIATE_TEST_SUITE_P(
    Lines, ExtractDnfNameTest,
    ::testing::Values(NameCase{"libfoo.x86_64", "libfoo"}, NameCase{"libfoo.noarch", "libfoo"},
                      NameCase{"libfoo.i386", "libfoo"}, NameCase{"libfoo.arm64", "libfoo"},
                      NameCase{"perl-5.30", "perl"}, NameCase{"python3-libs", "python3-libs"},
                      NameCase{"gcc-c++", "gcc-c++"}, NameCase{"-devel", "-devel"},
                      NameCase{"", ""}, NameCase{"   \t ", ""},
                      // The version's dot is the last one, so nothing is cut.
                      NameCase{"libfoo x86_64 1.2-3.fc38 updates", "libfoo"},
                      NameCase{"libfoo.src", "libfoo.src"},
                      // A dot in the first character is no architecture suffix.
                      NameCase{".x86_64", ".x86_64"},
                      NameCase{" libbar-a           noarch           2.0-1              testbed  "
                               "         5.4 k",
                               "libbar-a"},
                      NameCase{"bash-5.2.15-3.fc38.x86_64", "bash"},
                      // Table lines name the whole package, digits after a dash included.
                      NameCase{"java-17-openjdk-headless x86_64 1:17.0.9.0.9-3.el9 appstream 45 M",
                               "java-17-openjdk-headless"},
                      NameCase{"xorg-x11-server-Xorg x86_64 1.20.11-19.el9 appstream 1.5 M",
                               "xorg-x11-server-Xorg"}));

TEST(ParseDnfDependenciesTest, RealDryRunOfBarGivesItsTwoLibraries) {
  EXPECT_THAT(parseDependenciesFromDnfOutput(
                  testing::readTestbedSample("dnf/dnf-install-dry-bar.stdout"), "bar"),
              ElementsAre("libbar-a", "libbar-b"));
}

TEST(ParseDnfDependenciesTest, NothingToDoGivesAnEmptyList) {
  EXPECT_THAT(parseDependenciesFromDnfOutput(
                  testing::readTestbedSample("dnf/dnf-install-dry-foo.stdout"), "foo"),
              IsEmpty());
}

// `output` ends at its first NUL, so rows with a NUL inside belong in the table of std::string
// further down.
struct Case {
  const char* name;
  const char* output;
  std::vector<std::string> expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ParseDnfSectionsTest : public ::testing::TestWithParam<Case> {};

// The requested package is "pkg" for every row, which is why "RequestedPackageNeverListed" expects
// an empty list although its section holds a well-formed line.
TEST_P(ParseDnfSectionsTest, FindsTheListedPackages) {
  EXPECT_EQ(parseDependenciesFromDnfOutput(GetParam().output, "pkg"), GetParam().expected);
}

// The first row would also give "not-a-name" if the section ran past "Transaction Summary:", and
// "LinesNamingDependenciesAreSkipped" would give "Weak" if its second line were read. In
// "PackageInSectionTwiceListedOnce" the last line is "libb.noarch", which equals the earlier libb
// only once the architecture is cut, so repeats must be removed after the names are extracted.
// When adding a byte such as \xff, mind the next character: a hex escape takes in every hex digit
// that follows, and the "p" here ends it.
const Case kCases[] = {
    {"SectionEndsAtTransactionSummaryColon",
     "Installing dependencies:\n liba x86_64 1.0-1 repo 5 k\nTransaction Summary:\nnot-a-name\n",
     {"liba"}},
    {"SectionEndsAtEndOfOutput",
     "Installing dependencies:\n liba.x86_64\n libb noarch 2.0-1 repo",
     {"liba", "libb"}},
    {"LinesNamingDependenciesAreSkipped",
     "Installing dependencies:\nWeak Dependencies here\n liba noarch 1.0 repo\n\n",
     {"liba"}},
    {"RequestedPackageNeverListed", "Installing dependencies:\n pkg noarch 1.0 repo\n\n", {}},
    {"PackageInSectionTwiceListedOnce",
     "Installing dependencies:\n libb noarch 1.0 repo\n liba noarch 1.0 repo\n libb.noarch\n\n",
     {"libb", "liba"}},
    // A later confirmation hands each name to dnf: only plain names are kept.
    {"NamesThatAreNoPackageNamesAreDropped",
     "Installing dependencies:\n liba noarch 1.0 repo\n /srv/evil.rpm\n @core\n"
     " http://host/x.rpm\n foo*\n java-17-openjdk-headless x86_64 17-1 repo\n\n",
     {"liba", "java-17-openjdk-headless"}},
    {"NoSectionNoSummary", "Package pkg-1.0-1.noarch is already installed.\nNothing to do.\n", {}},
    // The section ends at the first empty line; a line of blanks or a CRLF
    // blank line is no empty line.
    {"SectionEndsAtTheFirstEmptyLine",
     "Installing dependencies:\n liba noarch 1.0 repo\n\n libb noarch 1.0 repo\n",
     {"liba"}},
    {"ALineOfBlanksDoesNotEndTheSection",
     "Installing dependencies:\n liba noarch 1.0 repo\n \n libb noarch 1.0 repo\n\n",
     {"liba", "libb"}},
    {"ACrlfBlankLineDoesNotEndTheSection",
     "Installing dependencies:\r\n liba noarch 1.0 repo\r\n\r\n libb noarch 1.0 repo\n",
     {"liba", "libb"}},
    {"OnlyTheFirstSectionIsRead",
     "Installing dependencies:\n liba noarch 1.0 repo\n\nInstalling dependencies:\n libb noarch "
     "1\n",
     {"liba"}},
    {"AnEmptyLineRightAfterTheHeadingLeavesNothing",
     "Installing dependencies:\n\n liba x86_64 1.0-1 repo\n",
     {}},
    // The section is read as bytes: one that is no UTF-8 does not end it.
    {"AByteThatIsNoUtf8DoesNotEndTheSection",
     "Installing dependencies:\n liba noarch 1.0 r\xffpo\n libb noarch 1.0 repo\n\n",
     {"liba", "libb"}},
};

INSTANTIATE_TEST_SUITE_P(Sections, ParseDnfSectionsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines that readers of tool output have tripped over: nothing, a heading
// without its list, a list without its heading, the heading and the end of
// the section run together, no newline, a NUL inside, a line of 1 MiB.
TEST(ParseDnfDependenciesTest, HostileLinesGiveOnlyWhatTheyHold) {
  using namespace std::string_literals;
  const std::string heading = "Installing dependencies:";
  // Announces two packages but lists none. The summary pattern accepts an empty list, so this text
  // does match, and the row that uses it checks that a match without lines gives no names.
  const std::string summary = "Transaction Summary:\nInstall  2 Packages\n";
  const std::string mebibyte(std::size_t{1} << 20, 'a');
  // In "HeadingAndEndRunTogether" the section is closed before it holds anything, so the liba line
  // after it is not read. "ListOnly" has a well-formed line but no heading, and nothing is taken
  // from it. "MebibyteName" expects the long name in full and libb after it, so a huge line
  // neither is shortened nor stops the reading.
  const struct {
    const char* name;
    std::string output;
    std::vector<std::string> expected;
  } cases[] = {
      {"EmptyLine", "\n", {}},
      {"HeadingOnly", heading, {}},
      {"ListOnly", " liba noarch 1.0 repo\n", {}},
      {"HeadingAndEndRunTogether", heading + "Transaction Summary:\n liba noarch 1.0 repo\n", {}},
      {"SummaryHeadingOnly", summary, {}},
      {"NoNewline", heading + "\n liba noarch 1.0 repo", {"liba"}},
      {"NulInAName", heading + "\n li\0ba noarch 1.0 repo\n libb noarch 1.0 repo\n\n"s, {"libb"}},
      {"NulAlone", heading + "\n \0\n\n"s, {}},
      {"MebibyteName",
       heading + "\n " + mebibyte + " noarch 1.0 repo\n libb noarch 1.0 repo\n",
       {mebibyte, "libb"}},
      {"MebibyteLineBeforeTheHeading",
       mebibyte + "\n" + heading + "\n liba noarch 1.0 repo\n",
       {"liba"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseDependenciesFromDnfOutput(c.output, "pkg"), c.expected);
  }
}

// A plain test that only shares its name with the fixture above and takes no parameter; the rows
// of the fixture run under Lines/ExtractDnfNameTest.
TEST(ExtractDnfNameTest, HostileLinesGiveAWordOfTheLineOrNothing) {
  using namespace std::string_literals;
  const std::string mebibyte(std::size_t{1} << 20, 'a');
  // These rows sit at the limits of the two cuts. A dot or dash counts only after the first
  // character, so ".x86_64" stays while "a.x86_64" gives "a". A dash also needs a dot or digit
  // somewhere behind it, so "a-" stays while "a-1" gives "a". A NUL is an ordinary character of
  // the word: "li\0ba-1.0\0" is cut at its dash and keeps the first NUL.
  const struct {
    std::string line;
    std::string name;
  } cases[] = {
      {".", "."},
      {".x86_64", ".x86_64"},  // the dot is the first character: not cut
      {"a.x86_64", "a"},
      {"-", "-"},
      {"a-", "a-"},
      {"a-1", "a"},
      {"\0"s, "\0"s},
      {"li\0ba-1.0\0"s, "li\0ba"s},
      {mebibyte + ".noarch", mebibyte},
      {mebibyte + "-1", mebibyte},
  };
  for (const auto& c : cases) {
    // Twenty characters keep the trace readable for the lines of 1 MiB; both of those show the
    // same letters, so the compared values have to tell them apart.
    SCOPED_TRACE(c.line.substr(0, 20));
    EXPECT_EQ(extractPackageNameFromDnfLine(c.line), c.name);
  }
}

}  // namespace
}  // namespace halvane::packages
