/*
 * Checks both export formats against exact texts, then the choice of format by name. Cases that
 * must succeed go through the exported helper, which reports the error text if they do not; cases
 * that must fail call exportResults directly and also check that the output stayed empty. The CSV
 * tests feed awkward texts through each kind of field, since escaping, defusing and quoting act on
 * one another's results.
 */
#include "display/export.h"

#include <string>

#include <gtest/gtest.h>

namespace halvane::display {
namespace {

using model::UpdateReportItem;

constexpr const char* kHeader =
    "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,"
    "SizeBytes\n";

std::string exported(const UpdateList& updates, std::string_view format) {
  std::string out;
  auto ok = exportResults(out, updates, format);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a result that holds no error.
  EXPECT_TRUE(ok) << ok.error().message;
  return out;
}

// The first update carries what JSON must treat specially: markup characters, quotes, U+2028, an
// empty kbid and unsorted metadata keys. The second sets little, so that the defaults show.
const UpdateList kSample = std::vector<UpdateReportItem>{
    {.packageType = "apt",
     .packageName = "libssl3",
     .packageDescription = "fixes <b> & \"quotes\"\u2028",
     .currentVersion = "3.0.1",
     .availableVersion = "3.0.2",
     .severity = "critical",
     .cveList = std::vector<std::string>{"CVE-1", "CVE-2"},
     .kbid = "",
     .repositorySource = "security",
     .sizeBytes = 2048,
     .metadata = json::Object{{"zeta", 2.5}, {"alpha", json::Value::array({"a"})}, {"mid", true}}},
    {.packageType = "docker_image", .packageName = "nginx", .metadata = json::Object{}},
};

// Fields keep the order of the struct, while metadata keys come out sorted: zeta, alpha, mid
// become alpha, mid, zeta. The CVE list never set on the second update is null, not []. The
// expected text ends with the line feed that exportResults adds after the encoded JSON.
TEST(ExportJson, IndentedArrayInDeclaredOrderWithEscapes) {
  EXPECT_EQ(exported(kSample, "json"), R"([
  {
    "package_type": "apt",
    "package_name": "libssl3",
    "package_description": "fixes \u003cb\u003e \u0026 \"quotes\"\u2028",
    "current_version": "3.0.1",
    "available_version": "3.0.2",
    "severity": "critical",
    "cve_list": [
      "CVE-1",
      "CVE-2"
    ],
    "kb_id": "",
    "repository_source": "security",
    "size_bytes": 2048,
    "metadata": {
      "alpha": [
        "a"
      ],
      "mid": true,
      "zeta": 2.5
    }
  },
  {
    "package_type": "docker_image",
    "package_name": "nginx",
    "package_description": "",
    "current_version": "",
    "available_version": "",
    "severity": "",
    "cve_list": null,
    "kb_id": "",
    "repository_source": "",
    "size_bytes": 0,
    "metadata": {}
  }
]
)");
}

TEST(ExportJson, AbsentListIsNullAndEmptyListIsEmptyArray) {
  EXPECT_EQ(exported(std::nullopt, "json"), "null\n");
  EXPECT_EQ(exported(std::vector<UpdateReportItem>{}, "json"), "[]\n");
}

// JSON has no infinity, so encoding fails. The output stays empty because exportResults encodes
// into a separate string and appends it only on success.
TEST(ExportJson, UnwritableNumberFailsAndWritesNothing) {
  const UpdateList updates = std::vector<UpdateReportItem>{
      {.metadata = json::Object{{"bad", std::numeric_limits<double>::infinity()}}}};
  std::string out;
  EXPECT_FALSE(exportResults(out, updates, "json"));
  EXPECT_EQ(out, "");
}

// The description "fixes a, b\nand c" becomes "fixes a; b and c" and, with no comma left, needs no
// quotes. The KB number, repository and metadata have no column here. A size of -1 is written as
// it is, where the views would leave it out.
TEST(ExportCsv, CleansTheDescriptionAndJoinsTheCves) {
  const UpdateList updates = std::vector<UpdateReportItem>{
      {.packageType = "apt",
       .packageName = "libssl3",
       .packageDescription = "fixes a, b\nand c",
       .currentVersion = "3.0.1",
       .availableVersion = "3.0.2",
       .severity = "critical",
       .cveList = std::vector<std::string>{"CVE-1", "CVE-2"},
       .kbid = "KB1",
       .repositorySource = "security",
       .sizeBytes = 2048,
       .metadata = json::Object{{"k", "v"}}},
      {.packageType = "dnf", .packageName = "bash", .sizeBytes = -1},
  };
  const std::string expected =
      std::string(kHeader) +
      "apt,libssl3,3.0.1,3.0.2,critical,CVE-1;CVE-2,fixes a; b and c,2048\n"
      "dnf,bash,,,,,,-1\n";
  std::string out;
  exportCsv(out, updates);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(exported(updates, "csv"), expected);
}

// Texts from the tools, the registries or the cache file: a comma or quote
// cannot shift the columns, a control character cannot reach the terminal,
// and a formula cannot run in a spreadsheet.
TEST(ExportCsv, OutsideTextsAreQuotedEscapedAndDefused) {
  struct Case {
    std::string text;
    std::string field;
  };
  // Each text is escaped, then defused, then quoted. So "a\r\nb" needs no quotes, its line breaks
  // being plain backslash text by then, and the HYPERLINK case has its "'" inside the quotes. The
  // literal with \x9b is split in two because the digits of "31m" would otherwise be read as part
  // of the hex escape. "1.0-2" stays as it is: only the first character counts as a formula sign.
  const Case cases[] = {
      {"name,with,commas", "\"name,with,commas\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"evil\x1b]0;owned\x07", "evil\\x1b]0;owned\\a"},
      {"a\r\nb", "a\\r\\nb"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      // Once escaped, a leading tab is text and no longer starts a formula.
      {"\t=1", "\\t=1"},
      {"1.0-2", "1.0-2"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One text goes through six columns at once. The description stays empty, as its commas are
    // replaced rather than quoted; the next test covers it.
    const UpdateList updates =
        std::vector<UpdateReportItem>{{.packageType = c.text,
                                       .packageName = c.text,
                                       .currentVersion = c.text,
                                       .availableVersion = c.text,
                                       .severity = c.text,
                                       .cveList = std::vector<std::string>{c.text},
                                       .sizeBytes = 1}};
    const std::string& f = c.field;
    const std::string line = f + "," + f + "," + f + "," + f + "," + f + "," + f + ",,1\n";
    EXPECT_EQ(exported(updates, "csv"), kHeader + line);
  }
}

// The description is cleaned of commas and line feeds first, then treated as
// every other text.
TEST(ExportCsv, TheCleanedDescriptionIsDefusedAndEscapedToo) {
  // "=1,2" first becomes "=1;2" and then "'=1;2", with no comma left to call for quotes. Only line
  // feeds turn into blanks, so a carriage return reaches the escaping and shows as \r.
  const struct {
    std::string description;
    std::string field;
  } cases[] = {
      {"=1,2", "'=1;2"},
      {"-x\ny", "'-x y"},
      {"fixes \"a\"", "\"fixes \"\"a\"\"\""},
      {"ends in CR\r", "ends in CR\\r"},
      {"\x1b[2J", "\\x1b[2J"},
  };
  for (const auto& c : cases) {
    const UpdateList updates =
        std::vector<UpdateReportItem>{{.packageType = "apt", .packageDescription = c.description}};
    EXPECT_EQ(exported(updates, "csv"), std::string(kHeader) + "apt,,,,,," + c.field + ",0\n")
        << c.description;
  }
}

// Several CVEs are one field: joined first, then quoted or defused as a whole.
TEST(ExportCsv, TheJoinedCveListIsOneField) {
  // The list joins to "=1;CVE,2". The "=" in front gets a single "'", and the comma inside the
  // second identifier puts quotes around the whole field.
  const UpdateList updates =
      std::vector<UpdateReportItem>{{.cveList = std::vector<std::string>{"=1", "CVE,2"}}};
  EXPECT_EQ(exported(updates, "csv"), std::string(kHeader) + ",,,,,\"'=1;CVE,2\",,0\n");
}

// exportCsv writes the header before it looks at the list, so both cases give the same text,
// unlike in JSON.
TEST(ExportCsv, AbsentOrEmptyListIsTheHeaderAlone) {
  EXPECT_EQ(exported(std::nullopt, "csv"), kHeader);
  EXPECT_EQ(exported(std::vector<UpdateReportItem>{}, "csv"), kHeader);
}

TEST(ExportResults, FormatNamesInAnyCase) {
  const std::string json = exported(kSample, "json");
  const std::string csv = exported(kSample, "csv");
  // If both formats gave the same text, the comparisons below would prove nothing about which one
  // a name selects.
  ASSERT_NE(json, csv);
  for (const char* name : {"JSON", "Json", "jSoN"})
    EXPECT_EQ(exported(kSample, name), json) << name;
  for (const char* name : {"CSV", "Csv"})
    EXPECT_EQ(exported(kSample, name), csv) << name;
}

TEST(ExportResults, UnsupportedFormatShowsTheUsersSpellingAndWritesNothing) {
  // Names are not trimmed, and an empty one selects no default: the views take it to mean no
  // export and do not pass it on, but exportResults itself refuses it.
  for (const char* name : {"xml", "XML", "", " json", "jsonl"}) {
    std::string out;
    auto ok = exportResults(out, kSample, name);
    ASSERT_FALSE(ok) << name;
    EXPECT_EQ(ok.error().message,
              std::string("unsupported export format: ") + name + " (supported: json, csv)");
    EXPECT_EQ(out, "") << name;
  }
}

}  // namespace
}  // namespace halvane::display
