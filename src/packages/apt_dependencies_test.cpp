/*
 * Checks the reading of apt-get dry runs against recorded output, a table of small hand-written
 * outputs and a table of malformed ones. The recorded samples tie the parser to what the tool
 * really prints, while each table row isolates one rule, such as where a section ends or which
 * words are dropped. The table rows all ask for "pkg", so a row that lists it also checks that the
 * requested package is left out.
 */
#include "packages/apt_dependencies.h"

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

// Real apt-get prints no empty line between its sections: the summary line
// and the Inst/Conf lines follow the lists directly and must not be read.
TEST(ParseAptDependenciesTest, RealDryRunOfBarGivesItsTwoLibraries) {
  EXPECT_THAT(parseDependenciesFromAptOutput(
                  testing::readTestbedSample("apt/apt-get-dry-run-bar.stdout"), "bar"),
              ElementsAre("libbar-a", "libbar-b"));
  // As non-root, apt-get first prints an indented NOTE block.
  EXPECT_THAT(parseDependenciesFromAptOutput(
                  testing::readTestbedSample("apt-nonroot/apt-get-dry-run-bar.stdout"), "bar"),
              ElementsAre("libbar-a", "libbar-b"));
}

TEST(ParseAptDependenciesTest, RealDryRunOfAnUpgradeGivesAnEmptyList) {
  EXPECT_THAT(parseDependenciesFromAptOutput(
                  testing::readTestbedSample("apt/apt-get-dry-run-foo.stdout"), "foo"),
              IsEmpty());
}

// The order of `expected` counts, since vectors are compared element by element. The unnamed
// namespace keeps this type apart from the struct of the same name in the dnf tests.
struct Case {
  const char* name;
  const char* output;
  std::vector<std::string> expected;
};

// GoogleTest finds this through the namespace of Case and uses it to print a parameter; without it
// the parameter would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ParseAptSectionsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseAptSectionsTest, FindsTheListedPackages) {
  EXPECT_EQ(parseDependenciesFromAptOutput(GetParam().output, "pkg"), GetParam().expected);
}

// In "AdditionalSectionComesFirstWhereverItStands" libc is printed first, yet liba leads, because
// the additional section is read first. "WordFiltersStay" covers both filters: "suggested-x",
// "recommended" and "following" are dropped one by one, while "more packages here" is skipped as a
// whole line, so "here" is not taken for a package. In "EmptyLineEndsTheSection" the line feed
// after liba is followed by another one rather than a blank or tab, so the match stops before
// libnot.
const Case kCases[] = {
    {"NewSectionWithoutTheRequestedPackage",
     "The following NEW packages will be installed:\n  liba pkg libb\n"
     "0 upgraded, 3 newly installed, 0 to remove and 0 not upgraded.\n",
     {"liba", "libb"}},
    {"PackageInBothSectionsListedOnceAtFirstSighting",
     "The following additional packages will be installed:\n  libb liba\n"
     "The following NEW packages will be installed:\n  liba libc libb pkg\n",
     {"libb", "liba", "libc"}},
    {"AdditionalSectionComesFirstWhereverItStands",
     "The following NEW packages will be installed:\n  libc pkg\n"
     "The following additional packages will be installed:\n  liba\n",
     {"liba", "libc"}},
    {"SuggestedAndRecommendedAreNotDependencies",
     "The following additional packages will be installed:\n  liba libb\n"
     "Suggested packages:\n  liba-doc\n"
     "Recommended packages:\n  libz\n"
     "The following NEW packages will be installed:\n  liba libb pkg\n"
     "0 upgraded, 3 newly installed, 0 to remove and 0 not upgraded.\n"
     "Inst liba (1.0 Debian:12/stable [amd64])\n",
     {"liba", "libb"}},
    {"WrappedListContinuesOnIndentedLines",
     "The following NEW packages will be installed:\n  liba libb\n\tlibc\n  libd pkg\nDone\n",
     {"liba", "libb", "libc", "libd"}},
    {"EmptyLineEndsTheSection",
     "The following NEW packages will be installed:\n  liba\n\n  libnot\n",
     {"liba"}},
    {"EndOfOutputEndsTheSection",
     "The following NEW packages will be installed:\n  liba libb",
     {"liba", "libb"}},
    {"HeadingWithoutList", "The following NEW packages will be installed:\n0 upgraded\n", {}},
    {"WordFiltersStay",
     "The following NEW packages will be installed:\n  liba suggested-x recommended following\n"
     "  more packages here\n  libb\n",
     {"liba", "libb"}},
    // A later confirmation hands each name to apt-get: only plain names are kept.
    {"WordsThatAreNoPackageNamesAreDropped",
     "The following NEW packages will be installed:\n  liba qux- ?installed- foo=0.1 ./x.deb\n"
     "  rel/stable \x1b[31m libstdc++6 libc6:i386\n",
     {"liba", "libstdc++6", "libc6:i386"}},
    {"NoSections", "Reading package lists...\npkg is already the newest version (1.0).\n", {}},
    {"EmptyOutput", "", {}},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores; GoogleTest rejects blanks and dashes.
INSTANTIATE_TEST_SUITE_P(Sections, ParseAptSectionsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines that readers of tool output have tripped over: nothing, a heading
// without its list, a list without its heading, the two headings run
// together, no newline, a NUL inside, a line of 1 MiB.
TEST(ParseAptDependenciesTest, HostileLinesGiveOnlyWhatTheyHold) {
  using namespace std::string_literals;
  // Has no line feed at its end, so that rows can put the end of the output, a line feed or a list
  // directly after it.
  const std::string heading = "The following NEW packages will be installed:";
  // 1,048,576 letters that also form a valid package name, so the row that lists it expects it
  // back whole: the parser sets no limit on length.
  const std::string mebibyte(std::size_t{1} << 20, 'a');
  // The output is a std::string here because a const char* would end at the first NUL. In
  // "NulInAName" the NUL does not separate words: "li\0ba" stays one word and is dropped whole,
  // instead of giving "li" or "ba", while libb after it is still read.
  const struct {
    const char* name;
    std::string output;
    std::vector<std::string> expected;
  } cases[] = {
      {"EmptyLine", "\n", {}},
      {"HeadingOnly", heading, {}},
      {"HeadingAndNewline", heading + "\n", {}},
      {"ListOnly", "  liba libb\n", {}},
      {"HeadingsRunTogether",
       "The following additional packages will be installed:" + heading + "\n  liba\n",
       {"liba"}},
      {"NoNewline", heading + "\n  liba", {"liba"}},
      {"NulInAName", heading + "\n  li\0ba libb\n"s, {"libb"}},
      {"NulAlone", heading + "\n  \0\n"s, {}},
      {"MebibyteName", heading + "\n  " + mebibyte + " libb\n", {mebibyte, "libb"}},
      {"MebibyteLineBeforeTheHeading", mebibyte + "\n" + heading + "\n  liba\n", {"liba"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseDependenciesFromAptOutput(c.output, "pkg"), c.expected);
  }
}

}  // namespace
}  // namespace halvane::packages
