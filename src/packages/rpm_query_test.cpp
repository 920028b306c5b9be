/*
 * Checks how rpm's output is sorted into rows and names not installed. The parser tests pass text
 * straight to readRpmOutput with a new RpmAnswer for each case, since it adds to the answer it is
 * given. The query tests go through queryInstalledRpms with a stub rpm, which also covers the
 * choice of names and the complete flag.
 */
#include "packages/rpm_query.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stub_tools.h"

namespace halvane::packages {
namespace {

using namespace std::string_literals;
using Rows = std::vector<std::vector<std::string>>;
using Names = std::set<std::string, std::less<>>;

const std::string kMebibyte(std::size_t{1} << 20, 'x');

// Lines that readers of tool output have tripped over: nothing, the words
// around a name without the name, the two sharing their blank, no newline,
// a NUL inside, a line of 1 MiB.
TEST(ReadRpmOutput, HostileLinesGiveOnlyWhatTheyHold) {
  const struct {
    const char* name;
    std::string output;
    Rows rows;
    Names notInstalled;
  } cases[] = {
      {"Empty", "", {}, {}},
      {"EmptyLine", "\n", {}, {}},
      {"PrefixOnly", "package \n", {}, {}},
      {"SuffixOnly", " is not installed\n", {}, {}},
      {"PrefixAndSuffixOverlap", "package is not installed\n", {}, {}},
      {"NoNameBetween", "package  is not installed\n", {}, {}},
      {"NoNewline", "package foo is not installed", {}, {}},
      {"RowWithoutNewline", "foo\t1.0", {}, {}},
      {"RowAfterAnUnfinishedOne", "foo\t1.0\nbar\t2", {{"foo", "1.0"}}, {}},
      {"NulInName", "package f\0o is not installed\n"s, {}, {"f\0o"s}},
      {"NulInRow", "foo\t1\0.0\n"s, {{"foo", "1\0.0"s}}, {}},
      {"TooFewFields", "foo\n", {}, {}},
      {"TooManyFields", "foo\t1.0\textra\n", {}, {}},
      {"MebibyteName", "package " + kMebibyte + " is not installed\n", {}, {kMebibyte}},
      {"MebibyteRow", kMebibyte + "\t1.0\n", {{kMebibyte, "1.0"}}, {}},
      {"MebibyteNoNewline", kMebibyte, {}, {}},
      {"Mixed",
       "package is not installed\nfoo\t1.0\npackage bar is not installed\nr\n",
       {{"foo", "1.0"}},
       {"bar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RpmAnswer answer;
    // With two fields expected, "foo" and "foo\t1.0\textra" give no row.
    readRpmOutput(c.output, 2, answer);
    EXPECT_EQ(answer.rows, c.rows);
    EXPECT_EQ(answer.notInstalled, c.notInstalled);
    // Parsing leaves this flag alone; only the way a run ended clears it.
    EXPECT_TRUE(answer.complete);
  }
}

TEST(ReadRpmOutput, AnEmptyLineIsNoRowOfOneField) {
  // An empty line would split into one empty field and pass for a row when one field is expected.
  // "2." has no line feed and is dropped, though its field count fits.
  const struct {
    std::string output;
    Rows rows;
  } cases[] = {{"", {}}, {"\n", {}}, {"1.0\n\n", {{"1.0"}}}, {"1.0\n2.", {{"1.0"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    RpmAnswer answer;
    readRpmOutput(c.output, 1, answer);
    EXPECT_EQ(answer.rows, c.rows);
  }
}

TEST(QueryInstalledRpms, AnswersFromOneRunAndSurvivesAnAnswerWithoutAName) {
  testing::StubTools tools(testing::StubTools::OtherTools::hide);
  tools.prints("rpm", "foo\t1.0\npackage is not installed\npackage bar is not installed\nbaz\t2.",
               1);

  // "--eval" is skipped because it begins with "-" and the second "foo" as a repeat, so three
  // names reach rpm.
  const RpmAnswer answer =
      queryInstalledRpms({"foo", "bar", "--eval", "foo", "baz"}, {"%{NAME}", "%{VERSION}"});

  EXPECT_EQ(tools.callLines(), std::vector<std::string>{
                                   "rpm -q --queryformat %{NAME}\\t%{VERSION}\\n -- foo bar baz"});
  // The unfinished "baz\t2." gives no row, and baz is not reported as not installed either.
  EXPECT_EQ(answer.rows, (Rows{{"foo", "1.0"}}));
  EXPECT_EQ(answer.notInstalled, Names{"bar"});
  EXPECT_TRUE(answer.complete) << "exit status 1 counts the names not found";
}

TEST(QueryInstalledRpms, ARunEndedBySignalIsIncomplete) {
  testing::StubTools tools(testing::StubTools::OtherTools::hide);
  // The line is whole before the signal, so its row is kept; nothing was said of bar, and only the
  // cleared flag tells that it may be installed.
  tools.add("rpm", "printf 'foo\\t1.0\\n'; kill -KILL $$");
  const RpmAnswer answer = queryInstalledRpms({"foo", "bar"}, {"%{NAME}", "%{VERSION}"});
  EXPECT_EQ(answer.rows, (Rows{{"foo", "1.0"}}));
  EXPECT_FALSE(answer.complete);
}

}  // namespace
}  // namespace halvane::packages
