/*
 * Checks the reading of apt's list of upgradable packages and the scan that runs the tools. The
 * parser tests pass text directly to parseAptOutput, from single lines to recorded outputs, and
 * compare the items as JSON, so that a difference in any written field shows. The scan tests put
 * stub executables in place of apt-get and apt, and look at the result and at the recorded command
 * lines. Each test makes its own stubs, because the scanner itself keeps nothing between calls.
 */
#include "scanner/apt_scanner.h"

#include <gtest/gtest.h>

#include "support/records_json.h"
#include "support/stub_tools.h"
#include "support/testbed.h"

namespace halvane::scanner {
namespace {

using model::UpdateReportItem;
using testing::asJson;
using Items = std::vector<UpdateReportItem>;

// Builds the expected item by hand, not with the scanner's own helpers, so that a mistake in those
// cannot hide in the expectation. The arguments follow the order of apt's line: name, archives,
// version on offer, architecture, installed version; the severity comes last.
UpdateReportItem aptItem(const std::string& name, const std::string& archives,
                         const std::string& available, const std::string& architecture,
                         const std::string& current, const std::string& severity) {
  return UpdateReportItem{
      .packageType = "apt",
      .packageName = name,
      .currentVersion = current,
      .availableVersion = available,
      .severity = severity,
      .repositorySource = archives,
      .metadata = json::Object{{"architecture", architecture}},
  };
}

const std::string kOpenSsl =
    "openssl/jammy-updates,jammy-security 3.0.2-0ubuntu1.15 amd64 [upgradable from: "
    "3.0.2-0ubuntu1.14]";

// The two versions differ only in their last digits, 1.15 on offer and 1.14 installed, so
// exchanged groups would show. The archives stay one string, comma included, and "security" in the
// second of them is enough for "important".
TEST(ParseAptOutput, OneLineGivesAllFieldsOfTheItem) {
  const Items items = parseAptOutput(kOpenSsl + "\n");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(asJson(items[0]),
            asJson(aptItem("openssl", "jammy-updates,jammy-security", "3.0.2-0ubuntu1.15", "amd64",
                           "3.0.2-0ubuntu1.14", "important")));
  // The wire form has no list of CVEs and a metadata map with one key.
  EXPECT_NE(asJson(items[0]).find("\"cve_list\": null"), std::string::npos) << asJson(items[0]);
}

TEST(ParseAptOutput, LineForms) {
  // Rows that must not match leave out the remaining strings; the loop goes on to the next row
  // before it would read them.
  const struct {
    std::string line;
    bool matches;
    std::string name, archives, available, architecture, current, severity;
  } cases[] = {
      {"foo/jammy-updates 1.1 all [upgradable from: 1.0]", true, "foo", "jammy-updates", "1.1",
       "all", "1.0", "moderate"},
      // "security" is looked for as written: capital letters do not count.
      {"foo/jammy-Security 1.1 all [upgradable from: 1.0]", true, "foo", "jammy-Security", "1.1",
       "all", "1.0", "moderate"},
      {"foo/testbed-security 1.1 all [upgradable from: 1.0]", true, "foo", "testbed-security",
       "1.1", "all", "1.0", "important"},
      // Any white space separates, and text after the bracket is allowed.
      {"foo/stable\t1:2.0-1  arm64\t[upgradable from:\t1:1.9-3] extra", true, "foo", "stable",
       "1:2.0-1", "arm64", "1:1.9-3", "moderate"},
      {"libc6/now 2.36-9 amd64 [upgradable from: 2.36-8]\r", true, "libc6", "now", "2.36-9",
       "amd64", "2.36-8", "moderate"},
      {"Listing...", false},
      {"Listing... Done", false},
      {"", false},
      {"foo/stable 1.1 all [installed]", false},
      {"foo/stable 1.1 all", false},
      {"foo/stable 1.1 all [upgradable from:1.0]", false},    // needs a blank after the colon
      {"foo/stable 1.1 all [upgradable from: 1.0", false},    // unclosed bracket
      {" foo/stable 1.1 all [upgradable from: 1.0]", false},  // anchored at the start
      {"foo stable 1.1 all [upgradable from: 1.0]", false},   // no slash
      {"/stable 1.1 all [upgradable from: 1.0]", false},      // empty name
      {"WARNING: apt does not have a stable CLI interface. Use with caution in scripts.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The line is passed without a newline, so every row also relies on an unfinished last line
    // being read.
    const Items items = parseAptOutput(c.line);
    if (!c.matches) {
      EXPECT_TRUE(items.empty());
      continue;
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(asJson(items[0]), asJson(aptItem(c.name, c.archives, c.available, c.architecture,
                                               c.current, c.severity)));
  }
}

// The byte 0xE9 followed by a slash is not valid UTF-8. The line must still match, and the byte
// must reach the package name unchanged. The slash also ends the hex escape in the literal, as it
// is no hex digit.
TEST(ParseAptOutput, ANonUtf8ByteIsJustAnotherCharacter) {
  const Items items = parseAptOutput("caf\xe9/stable 1.1 all [upgradable from: 1.0]\n");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].packageName, "caf\xe9");
}

TEST(ParseAptOutput, RecordedOutputOfTheTestbed) {
  // The items stand in the order of the recorded lines, which the parser keeps. "qux" is offered
  // by both archives and counts as "important" because one of them is the security archive.
  const Items expected = {
      aptItem("baz", "testbed", "2:1.2-1", "amd64", "2:1.0-1", "moderate"),
      aptItem("foo", "testbed-security", "1.1", "all", "1.0", "important"),
      aptItem("qux", "testbed,testbed-security", "1.1", "all", "1.0", "important"),
  };
  for (const char* sample : {"samples/apt/apt-list-upgradable.stdout",
                             "samples/apt-nonroot/apt-list-upgradable.stdout"}) {
    SCOPED_TRACE(sample);
    EXPECT_EQ(asJson(parseAptOutput(testing::readTestbedFile(sample))), asJson(expected));
  }
  // In this later recording only "qux", the third expected item, is still upgradable.
  EXPECT_EQ(asJson(parseAptOutput(
                testing::readTestbedFile("samples/apt/apt-list-upgradable-after.stdout"))),
            asJson(Items{expected[2]}));
}

TEST(ParseAptOutput, WholeOutputRules) {
  const std::string foo = "foo/s 1.1 all [upgradable from: 1.0]";
  const std::string bar = "bar/s 2.0 all [upgradable from: 1.0]";
  // These cases are about which lines are read and in what order, so names alone are compared.
  const auto names = [](const Items& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
      out.push_back(item.packageName);
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(parseAptOutput("")), Names{});
  EXPECT_EQ(names(parseAptOutput("Listing...\n")), Names{});
  EXPECT_EQ(names(parseAptOutput("Listing...\r\n" + foo + "\r\n" + bar + "\r\n")),
            (Names{"foo", "bar"}));
  EXPECT_EQ(names(parseAptOutput(foo + "\n" + bar)), (Names{"foo", "bar"}));  // no final newline
  // A line of 64 KiB ends the reading: what came before it is kept.
  const std::string longLine(65536, 'x');
  EXPECT_EQ(names(parseAptOutput(foo + "\n" + longLine + "\n" + bar + "\n")), Names{"foo"});
  // One byte less than the limit: the line matches nothing and is passed over, but reading goes on
  // to "bar".
  const std::string longestLine(65535, 'x');
  EXPECT_EQ(names(parseAptOutput(foo + "\n" + longestLine + "\n" + bar + "\n")),
            (Names{"foo", "bar"}));
}

// Scan against stub tools: the exit-status paths and the command lines.
class AptScanWithStubs : public ::testing::Test {
 protected:
  testing::StubTools stubs;
  // Put between single quotes as the format of the shell's printf, so it must hold no single
  // quote, percent sign or stray backslash. The newlines in it are real ones.
  const std::string listing = "Listing...\nfoo/testbed-security 1.1 all [upgradable from: 1.0]\n";
};

// The order matters: a listing made before the refresh would show the old index. The refresh's own
// output must not turn up among the items.
TEST_F(AptScanWithStubs, RunsTheRefreshThenTheListing) {
  stubs.add("apt-get", "echo 'Hit:1 file:/archive testbed InRelease'");
  stubs.add("apt", "printf '" + listing + "'");
  const auto items = AptScanner{}.scan();
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].packageName, "foo");
  EXPECT_EQ(stubs.callLines(),
            (std::vector<std::string>{"apt-get update", "apt list --upgradable"}));
}

// The stub fails as apt-get does for a user without root rights. The listing still runs, and its
// one item is returned with no trace of the failure.
TEST_F(AptScanWithStubs, AFailedRefreshIsIgnored) {
  stubs.add("apt-get", "echo 'E: Could not open lock file' >&2; exit 100");
  stubs.add("apt", "printf '" + listing + "'");
  const auto items = AptScanner{}.scan();
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_EQ(items->size(), 1u);
}

// Only the heading is printed and apt ends with 0: a successful scan with no items, which callers
// can tell from a failed one.
TEST_F(AptScanWithStubs, NothingUpgradableIsAnEmptyList) {
  stubs.add("apt-get", "exit 0");
  stubs.add("apt", "echo Listing...");
  const auto items = AptScanner{}.scan();
  ASSERT_TRUE(items) << items.error().message;
  EXPECT_TRUE(items->empty());
}

// The output holds a line that would parse, but the exit status is looked at first, so no partial
// list is returned.
TEST_F(AptScanWithStubs, AFailedListingIsAnErrorEvenWithPackageLines) {
  stubs.add("apt-get", "exit 0");
  stubs.add("apt", "printf '" + listing + "'; exit 1");
  const auto items = AptScanner{}.scan();
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message, "failed to run apt list: exit status 1");
}

// With the real tools hidden both commands fail to start. The refresh's failure is dropped, so the
// error names apt and not apt-get.
TEST(AptScanner, WithoutAptOnThePath) {
  testing::StubTools stubs(testing::StubTools::OtherTools::hide);
  EXPECT_FALSE(AptScanner{}.isAvailable());
  const auto items = AptScanner{}.scan();
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message,
            "failed to run apt list: exec: \"apt\": executable file not found in $PATH");

  // The path is searched on each call, so a tool that appears later is found without a restart.
  stubs.add("apt", "exit 0");
  EXPECT_TRUE(AptScanner{}.isAvailable());
}

}  // namespace
}  // namespace halvane::scanner
