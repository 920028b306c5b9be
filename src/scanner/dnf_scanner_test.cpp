/*
 * Checks the reading of dnf's update list, the lookup of installed versions through rpm, and the
 * scan that joins the two. The parser tests replace rpm with FakeRpm, which also shows which names
 * were asked for and in what order. The lookup and scan tests use stub executables whose recorded
 * command lines prove how often each tool ran and with which arguments. The number of rpm runs is
 * checked as strictly as the versions, since one run has to answer for many names.
 */
#include "scanner/dnf_scanner.h"

#include <gtest/gtest.h>

#include "support/records_json.h"
#include "support/stub_tools.h"
#include "support/testbed.h"

namespace halvane::scanner {
namespace {

using model::UpdateReportItem;
using testing::asJson;
using Items = std::vector<UpdateReportItem>;
using Names = std::vector<std::string>;

// Builds the expected item without the scanner's helpers. The arguments follow the columns of
// dnf's line, with name and architecture already split; the installed version and the severity,
// which the line does not give, come last.
UpdateReportItem dnfItem(const std::string& name, const std::string& architecture,
                         const std::string& available, const std::string& repository,
                         const std::string& current, const std::string& severity) {
  return UpdateReportItem{
      .packageType = "dnf",
      .packageName = name,
      .currentVersion = current,
      .availableVersion = available,
      .severity = severity,
      .repositorySource = repository,
      .metadata = json::Object{{"architecture", architecture}},
  };
}

// Stands in for rpm: answers from a table ("unknown" otherwise) and records
// the names asked for.
struct FakeRpm {
  // The transparent comparison std::less<> lets find() take the string_view of the lookup without
  // making a string of it.
  std::map<std::string, std::string, std::less<>> installed;
  std::vector<std::string> asked;

  // The returned function holds a pointer to this object and writes to its list of names, so the
  // FakeRpm must stay in place for as long as the function is used.
  InstalledVersionLookup lookup() {
    return [this](std::string_view name) {
      asked.emplace_back(name);
      const auto it = installed.find(name);
      return it == installed.end() ? std::string("unknown") : it->second;
    };
  }
};

// Counts the places where a word begins: a character other than a blank, at the start or after a
// blank. Runs of blanks therefore add nothing: "rpm -q  foo" gives 3.
size_t countWords(const std::string& line) {
  size_t words = 0;
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] != ' ' && (at == 0 || line[at - 1] == ' ')) ++words;
  }
  return words;
}

// Keeps order and duplicates, both of which the tests compare.
Names namesOf(const Items& items) {
  Names out;
  for (const auto& item : items)
    out.push_back(item.packageName);
  return out;
}

TEST(ParseDnfOutput, LineForms) {
  const struct {
    std::string line;
    bool matches;
    std::string name, architecture, available, repository, severity;
  } cases[] = {
      {"kernel.x86_64 5.14.0-362.18.1.el9_3 baseos", true, "kernel", "x86_64",
       "5.14.0-362.18.1.el9_3", "baseos", "important"},
      // The first column splits at its last dot.
      {"python3.11.x86_64 3.11.7-1.el9 appstream", true, "python3.11", "x86_64", "3.11.7-1.el9",
       "appstream", "moderate"},
      {"openssl-libs.x86_64 1:3.0.7-25.el9_3 baseos", true, "openssl-libs", "x86_64",
       "1:3.0.7-25.el9_3", "baseos", "critical"},
      {"tzdata.noarch 2024a-1.el9 updates", true, "tzdata", "noarch", "2024a-1.el9", "updates",
       "critical"},
      // Surrounding white space goes; tabs and runs of blanks separate.
      {"   foo.noarch\t\t1.1-1    testbed-security   ", true, "foo", "noarch", "1.1-1",
       "testbed-security", "critical"},
      {"baz.noarch 1.2-1 testbed\r", true, "baz", "noarch", "1.2-1", "testbed", "low"},
      {"grub2-tools.x86_64 1:2.06-61.el9 @baseos", true, "grub2-tools", "x86_64", "1:2.06-61.el9",
       "@baseos", "low"},
      {"", false},
      {"   \t ", false},
      {"kernel 5.14.0 baseos", false},               // no dot in the first column
      {"kernel.x86_64 5.14.0", false},               // two columns
      {"kernel.x86_64 5.14.0 baseos extra", false},  // four columns
      {".x86_64 5.14.0 baseos", false},              // empty name
      {"kernel. 5.14.0 baseos", false},              // empty architecture
      {"Last metadata expiration check: 0:00:01 ago on Sun Dec 20 22:51:03 2026.", false},
      {"Obsoleting Packages", false},
      {"Obsoleting.x86_64 1.0 baseos", false},  // a heading word, even when it would match
      {"Dependencies.noarch 1.0 baseos", false},
      {"Last.metadata 1.0 baseos", true, "Last", "metadata", "1.0", "baseos", "low"},
      {"Upgraded.x86_64 1.0 baseos", false},
      {"foo.x86_64 1.0-Upgraded baseos", false},  // "Upgraded" anywhere skips the line
      {"Security: kernel-core-5.14.0 is an installed security update", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // In rows that do not match, the name is empty and this entry is of no use: the lookup must
    // not be called for them at all.
    FakeRpm rpm{.installed = {{c.name, "0.9"}}};
    const Items items = parseDnfOutput(c.line, rpm.lookup());
    if (!c.matches) {
      EXPECT_TRUE(items.empty());
      EXPECT_TRUE(rpm.asked.empty());
      continue;
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(asJson(items[0]), asJson(dnfItem(c.name, c.architecture, c.available, c.repository,
                                               "0.9", c.severity)));
    // The lookup gets the name without its architecture, and exactly once per item.
    EXPECT_EQ(rpm.asked, Names{c.name});
  }
}

TEST(ParseDnfOutput, RecordedOutputOfTheTestbed) {
  FakeRpm rpm{.installed = {{"foo", "1.0"}, {"baz", "1.0"}}};
  // A blank first line and columns padded with trailing blanks.
  EXPECT_EQ(
      asJson(parseDnfOutput(testing::readTestbedFile("samples/dnf/dnf-check-update.stdout"),
                            rpm.lookup())),
      asJson(Items{dnfItem("baz", "noarch", "1.2-1", "testbed", "1.0", "low"),
                   dnfItem("foo", "noarch", "1.1-1", "testbed-security", "1.0", "critical")}));
  // One question per item, in the order of the lines. It is checked before the next parse, which
  // adds to the same list.
  EXPECT_EQ(rpm.asked, (Names{"baz", "foo"}));

  // With the "Last metadata expiration check" heading.
  EXPECT_EQ(
      asJson(parseDnfOutput(testing::readTestbedFile("samples/dnf/dnf-check-update-after.stdout"),
                            rpm.lookup())),
      asJson(Items{dnfItem("baz", "noarch", "1.2-1", "testbed", "1.0", "low")}));
}

// Only the heading itself is skipped; the parser keeps no memory of the section it is in. The
// indented line matches once trimmed, so "grub2-tools" comes twice, the second time with the
// repository "@baseos", and is looked up twice.
TEST(ParseDnfOutput, LinesUnderTheObsoletingHeadingAreUpdatesToo) {
  const std::string output =
      "Last metadata expiration check: 0:12:01 ago on Mon 12 Feb 2024 10:00:00 AM UTC.\r\n"
      "\r\n"
      "kernel.x86_64                    5.14.0-362.18.1.el9_3             baseos\r\n"
      "Obsoleting Packages\r\n"
      "grub2-tools.x86_64               1:2.06-70.el9_3.2                 baseos\r\n"
      "    grub2-tools.x86_64           1:2.06-61.el9                     @baseos\r\n";
  FakeRpm rpm;
  const Items items = parseDnfOutput(output, rpm.lookup());
  EXPECT_EQ(namesOf(items), (Names{"kernel", "grub2-tools", "grub2-tools"}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].repositorySource, "@baseos");
  EXPECT_EQ(items[2].currentVersion, "unknown");
  EXPECT_EQ(rpm.asked, (Names{"kernel", "grub2-tools", "grub2-tools"}));
}

// The long line is made of blanks and would be skipped anyway, so only its length decides whether
// "b" is reached: at 65536 characters reading stops, at 65535 it goes on.
TEST(ParseDnfOutput, ALineOf64KiBEndsTheReading) {
  const std::string a = "a.noarch 1 repo\n";
  const std::string b = "b.noarch 1 repo\n";
  FakeRpm rpm;
  EXPECT_EQ(namesOf(parseDnfOutput(a + std::string(65536, ' ') + "\n" + b, rpm.lookup())),
            Names{"a"});
  EXPECT_EQ(namesOf(parseDnfOutput(a + std::string(65535, ' ') + "\n" + b, rpm.lookup())),
            (Names{"a", "b"}));
  EXPECT_EQ(namesOf(parseDnfOutput("", rpm.lookup())), Names{});
}

// The command line up to the names. The doubled backslashes leave "\t" and "\n" as two characters
// each, which rpm itself turns into tab and newline. The "--" ends the options.
const std::string kQuery = "rpm -q --queryformat %{NAME}\\t%{VERSION}\\n --";

// The real rpm lookup against stub rpm executables.
TEST(GetInstalledVersion, AsRpmPrintsIt) {
  // The scripts pass through C++ and then the shell's printf, so "\\t" here is a real tab in the
  // stub's output. A usable row is name, tab, version and newline. Two rows for "foo" are appended
  // to each other: "5.14.0" and "5.15.1" give "5.14.05.15.1".
  const struct {
    std::string script;
    std::string version;
  } cases[] = {
      {"printf 'foo\\t1.0\\n'", "1.0"},
      // Several installed kernels: the versions run together, in rpm's order.
      {"printf 'foo\\t5.14.0\\nfoo\\t5.15.1\\n'", "5.14.05.15.1"},
      {"echo 'package foo is not installed'; exit 1", "unknown"},
      // Another package's row, or a line cut short by a dying rpm, is no answer.
      {"printf 'food\\t1.0\\n'", "unknown"},
      {"printf 'foo\\t1.0'; kill -9 $$", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    testing::StubTools stubs;
    stubs.add("rpm", c.script);
    EXPECT_EQ(getInstalledVersion("foo"), c.version);
    EXPECT_EQ(stubs.callLines(), Names{kQuery + " foo"});
  }
}

// A missing rpm is no error for the caller: the query gives no rows, and the version falls back to
// "unknown".
TEST(GetInstalledVersion, WithoutRpmOnThePathIsUnknown) {
  testing::StubTools stubs(testing::StubTools::OtherTools::hide);
  EXPECT_EQ(getInstalledVersion("foo"), "unknown");
}

TEST(GetInstalledVersion, ANameThatLooksLikeAnOptionIsNotPassedToRpm) {
  testing::StubTools stubs;
  stubs.add("rpm", "printf 'foo\\t1.0\\n'");
  // The stub would answer with a row for "foo" if it were run. The single call recorded at the end
  // belongs to the mixed list, so the two lookups of one dashed name ran nothing, and "-qa" was
  // left out of the third.
  EXPECT_EQ(getInstalledVersion("--eval=%(id)"), "unknown");
  EXPECT_EQ(getInstalledVersion("-qa"), "unknown");
  EXPECT_EQ(getInstalledVersions({"-qa", "foo"}), (InstalledVersions{{"foo", "1.0"}}));
  EXPECT_EQ(stubs.callLines(), Names{kQuery + " foo"});
}

// Thousands of names go to rpm in one run, each once, and come back as the
// runs of one name each would give them.
TEST(GetInstalledVersions, OneRunAnswersForEveryName) {
  // The stub's "shift 4" drops -q, --queryformat, the format and "--", which leaves just the
  // names. A change to the query's options must change this number too. For "pkg7" it prints
  // version "1.7", so each answer can be traced to its name.
  testing::StubTools stubs;
  // Answers like rpm: a row per installed package, in the order asked.
  stubs.add("rpm",
            "shift 4\n"
            "for n in \"$@\"; do\n"
            "  case $n in\n"
            "    kernel) printf 'kernel\\t5.14.0\\nkernel\\t5.14.1\\n' ;;\n"
            "    pkg*) printf '%s\\t1.%s\\n' \"$n\" \"${n#pkg}\" ;;\n"
            "    *) echo \"package $n is not installed\" ;;\n"
            "  esac\n"
            "done");
  Names names;
  for (int i = 0; i < 5000; ++i)
    names.push_back("pkg" + std::to_string(i));
  // Adds two new names, "kernel" and "gone", and two repetitions, which makes 5002 different
  // names. "gone" is not installed, so 5001 versions come back.
  names.insert(names.end(), {"kernel", "gone", "pkg7", "kernel"});

  const InstalledVersions versions = getInstalledVersions(names);

  ASSERT_EQ(stubs.callLines().size(), 1u);
  // Five words come before the names: rpm, -q, --queryformat, the format and "--". The format
  // holds no blank and so counts as one.
  EXPECT_EQ(countWords(stubs.callLines()[0]), 5 + 5000 + 2) << "each name asked once";
  EXPECT_EQ(versions.size(), 5001u);
  EXPECT_EQ(versions.at("pkg0"), "1.0");
  EXPECT_EQ(versions.at("pkg4999"), "1.4999");
  // The two installed kernels run together once. Had the repeated name been asked twice, the pair
  // would appear twice.
  EXPECT_EQ(versions.at("kernel"), "5.14.05.14.1");
  EXPECT_FALSE(versions.contains("gone"));

  // Names that would not fit one command line are spread over a few runs.
  Names longNames;
  // Each name is 104 to 107 characters long, about 320,000 in all. The versions found by the
  // separate runs must come back in one map.
  for (int i = 0; i < 3000; ++i)
    longNames.push_back("pkg" + std::to_string(i) + std::string(100, 'x'));
  // The stubs record calls for the whole test, so the run made above is subtracted.
  const size_t runsBefore = stubs.callLines().size();
  EXPECT_EQ(getInstalledVersions(longNames).size(), 3000u);
  EXPECT_EQ(stubs.callLines().size() - runsBefore, 3u);
}

// Scan against stub dnf and rpm: which endings of dnf count as success.
TEST(DnfScanWithStubs, ExitStatuses) {
  const std::string updates =
      "\nfoo.noarch 1.1-1 testbed-security\nbaz.noarch 1.2-1 testbed\nnew.noarch 1.0-1 testbed\n";
  // An empty error means that the scan succeeds. The first row is a success without items, while
  // rows that print updates and then end with 1, 101 or a signal must lose them: of the non-zero
  // endings only 100 counts as success.
  const struct {
    std::string dnf;
    Names items;
    std::string error;
  } cases[] = {
      {"echo 'Last metadata expiration check: 0:00:01 ago.'; exit 0", {}, ""},
      {"printf '" + updates + "'; exit 100", {"foo", "baz", "new"}, ""},
      {"printf '" + updates + "'; exit 1", {}, "failed to run dnf check-update: exit status 1"},
      {"printf '" + updates + "'; exit 101", {}, "failed to run dnf check-update: exit status 101"},
      {"printf '" + updates + "'; kill -9 $$",
       {},
       "failed to run dnf check-update: signal: killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dnf);
    testing::StubTools stubs;
    stubs.add("dnf", c.dnf);
    // The rows come in another order than dnf's, so versions must be matched by name and not by
    // position. Status 1 goes with the package that is not installed, and must not spoil the rows
    // of the other two.
    stubs.add("rpm", "printf 'baz\\t1.0\\nfoo\\t0.9\\npackage new is not installed\\n'; exit 1");
    const auto items = DnfScanner{}.scan();
    if (!c.error.empty()) {
      ASSERT_FALSE(items);
      EXPECT_EQ(items.error().message, c.error);
      // After a failed listing the scan returns before it asks rpm anything.
      EXPECT_EQ(stubs.callLines(), Names{"dnf check-update"});
      continue;
    }
    ASSERT_TRUE(items) << items.error().message;
    EXPECT_EQ(namesOf(*items), c.items);
    if (c.items.empty()) {
      EXPECT_EQ(stubs.callLines(), Names{"dnf check-update"}) << "no rpm run for no names";
      continue;
    }
    // One rpm run for all three names, in dnf's order. "new" has no row of its own and gets
    // "unknown".
    EXPECT_EQ(stubs.callLines(), (Names{"dnf check-update", kQuery + " foo baz new"}));
    EXPECT_EQ((*items)[0].currentVersion, "0.9");
    EXPECT_EQ((*items)[1].currentVersion, "1.0");
    EXPECT_EQ((*items)[2].currentVersion, "unknown");
  }
}

// The scan does not ask isAvailable() first; it tries to run dnf and reports why that failed.
TEST(DnfScanner, WithoutDnfOnThePath) {
  testing::StubTools stubs(testing::StubTools::OtherTools::hide);
  EXPECT_FALSE(DnfScanner{}.isAvailable());
  const auto items = DnfScanner{}.scan();
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().message,
            "failed to run dnf check-update: exec: \"dnf\": executable file not found in $PATH");

  // The next call sees the added stub, as no earlier answer is remembered.
  stubs.add("dnf", "exit 0");
  EXPECT_TRUE(DnfScanner{}.isAvailable());
}

}  // namespace
}  // namespace halvane::scanner
