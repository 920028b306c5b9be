// The scanners' parsers find the groups of a line by position and run the
// line expressions only on the lines that reading leaves open; the
// expressions' own captures, as the parsers ran them before, are the oracle.
// Every line of the test beds' recorded output and of the fuzz corpora, whole
// and damaged, must give the same items.

#include <gtest/gtest.h>

#include "platform/text.h"
#include "scanner/apt_scanner.h"
#include "scanner/dnf_scanner.h"
#include "scanner/tool_output.h"
#include "support/damaged_text.h"
#include "support/records_json.h"
#include "support/repository_files.h"

namespace halvane::scanner {
namespace {

using Items = std::vector<client::UpdateReportItem>;
using namespace std::string_literals;

// The parsers as they were: every line through the expression's captures.
Items aptWithCaptures(std::string_view output) {
  Items items;
  for (std::string_view line : text::scanLines(output)) {
    if (line.starts_with("Listing...")) continue;
    if (const auto groups = matchGroups<5>(upgradableLinePattern(), line))
      appendAptItem(items, *groups);
  }
  return items;
}

// The installed version the test hands out names the package it was asked
// for, so that a lookup for a wrongly split name shows in the items.
std::string installedOf(std::string_view name) {
  return "installed:" + std::string(name);
}

Items dnfWithCaptures(std::string_view output) {
  Items items;
  for (std::string_view rawLine : text::scanLines(output)) {
    const std::string_view line = text::trimSpace(rawLine);
    if (line.empty() || text::contains(line, "Upgraded") || line.starts_with("Last metadata") ||
        line.starts_with("Dependencies") || line.starts_with("Obsoleting")) {
      continue;
    }
    if (const auto groups = matchGroups<4>(updateLinePattern(), line))
      appendDnfItem(items, *groups).currentVersion = installedOf((*groups)[0]);
  }
  return items;
}

// Bytes that move the groups' bounds: each kind of white space the
// expressions know (and \v, which they do not), the separators, brackets and
// the colon, a letter, NUL and a byte that is no UTF-8 on its own.
constexpr std::string_view kLineReplacements(" \t\v\f\r/.[]:x\0\xff", 13);

// Lines at the edges of the two expressions.
const std::vector<std::string> kEdgeLines = {
    "foo/stable 1.1 all [upgradable from: 1.0]",
    "foo/stable 1.1 all [upgradable from:  ]",
    "foo/stable 1.1 all [upgradable from: ]",
    "foo/stable 1.1 all [upgradable from:\t\f ]rest",
    "foo/stable 1.1 all [upgradable from: a b ] c ]",
    "foo/stable 1.1 all [upgradable from: 1.0",
    "foo/stable 1.1 all [upgradable from:1.0]",
    "foo/stable 1.1 all  \t [upgradable from: 1.0] trailing",
    "foo/stable/x 1.1 all [upgradable from: 1.0]",
    "foo//stable 1.1 all [upgradable from: 1.0]",
    "/stable 1.1 all [upgradable from: 1.0]",
    "foo/ 1.1 all [upgradable from: 1.0]",
    "foo/stable\v1.1 all [upgradable from: 1.0]",
    "foo/stable 1.1 all\v[upgradable from: 1.0]",
    "foo/stable 1.1 all [upgradable from: 1.0]]",
    "foo/a]b 1.1 all [upgradable from: 1.0]",
    "foo/stable 1.1 [upgradable from: 1.0]",
    "f\0o/stable 1.1 all [upgradable from: 1\0]"s,
    "kernel.x86_64 5.14.0 baseos",
    "python3.11.x86_64 3.11.7-1.el9 appstream",
    "a.b. 1 repo",
    "a..b 1 repo",
    ".a.b 1 repo",
    "..x 1 repo",
    "a. 1 repo",
    ".a 1 repo",
    "a.b 1 repo extra",
    "a.b 1",
    "a.b\t1\f\rrepo",
    "a.b 1 repo\v",
    "a.b\v1 repo",
    "a\0.b\0 1 r\0"s,
    "\xff.\xfe \xfd \xfc",
};

// The lines of every recorded tool output and every corpus input: the lines
// the parsers are meant for and many they must pass over.
std::vector<std::string> recordedLines() {
  std::vector<std::string> lines(kEdgeLines);
  for (const char* folder :
       {"tests/testbed/samples/apt", "tests/testbed/samples/apt-nonroot",
        "tests/testbed/samples/dnf", "fuzz/corpus/apt_output", "fuzz/corpus/dnf_output",
        "fuzz/corpus/dependencies", "fuzz/corpus/host_output"}) {
    for (const auto& [name, text] : halvane::testing::repositoryFiles(folder)) {
      for (std::string_view line : text::scanLines(text))
        lines.emplace_back(line);
    }
  }
  return lines;
}

// The groups found by position: the expression's captures on every line it
// matches, and found on no line it does not match; and the items of the
// whole parser.
TEST(LinePatterns, AptGroupsByPositionAreTheExpressionsCaptures) {
  size_t matched = 0;
  for (const std::string& line : recordedLines()) {
    for (const std::string& variant :
         halvane::testing::damagedVariants(line, kLineReplacements, 300)) {
      const auto captured = matchGroups<5>(upgradableLinePattern(), variant);
      const auto positional = upgradableLineGroups(variant);
      if (captured || positional) {
        ASSERT_EQ(positional, captured) << variant;
      }
      const Items expected = aptWithCaptures(variant);
      matched += expected.size();
      ASSERT_EQ(halvane::testing::asJson(parseAptOutput(variant)),
                halvane::testing::asJson(expected))
          << variant;
    }
  }
  // The inputs hold matching lines, so the comparison is not only of empty lists.
  EXPECT_GT(matched, 100u);
}

TEST(LinePatterns, DnfGroupsByPositionAreTheExpressionsCaptures) {
  size_t matched = 0;
  for (const std::string& line : recordedLines()) {
    for (const std::string& variant :
         halvane::testing::damagedVariants(line, kLineReplacements, 300)) {
      const std::string_view trimmed = text::trimSpace(variant);
      const auto captured = matchGroups<4>(updateLinePattern(), trimmed);
      const auto positional = updateLineGroups(trimmed);
      if (captured || positional) {
        ASSERT_EQ(positional, captured) << variant;
      }
      const Items expected = dnfWithCaptures(variant);
      matched += expected.size();
      ASSERT_EQ(halvane::testing::asJson(parseDnfOutput(variant, installedOf)),
                halvane::testing::asJson(expected))
          << variant;
    }
  }
  EXPECT_GT(matched, 100u);
}

// The recorded outputs whole, as the scanners read them.
TEST(LinePatterns, RecordedListingsParseAsWithCaptures) {
  for (const char* sample : {"tests/testbed/samples/apt", "tests/testbed/samples/apt-nonroot",
                             "fuzz/corpus/apt_output"}) {
    for (const auto& [name, text] : halvane::testing::repositoryFiles(sample)) {
      EXPECT_EQ(halvane::testing::asJson(parseAptOutput(text)),
                halvane::testing::asJson(aptWithCaptures(text)))
          << name;
    }
  }
  for (const char* sample : {"tests/testbed/samples/dnf", "fuzz/corpus/dnf_output"}) {
    for (const auto& [name, text] : halvane::testing::repositoryFiles(sample)) {
      EXPECT_EQ(halvane::testing::asJson(parseDnfOutput(text, installedOf)),
                halvane::testing::asJson(dnfWithCaptures(text)))
          << name;
    }
  }
}

}  // namespace
}  // namespace halvane::scanner
