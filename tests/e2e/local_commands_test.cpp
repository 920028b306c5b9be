// The terminal commands -scan, -status and -list-updates of the built
// program, with stub package tools, in a private mount namespace.
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"
#include "support/scoped_env.h"
#include "support/stub_tools.h"
#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::AgentSandbox;
using testing::StubTools;

constexpr const char* kRegistered =
    R"({"server_url":"http://127.0.0.1:9","agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
    R"("token":"t","refresh_token":"r","check_in_interval":300})";

// apt with two upgradable packages, one from a security archive.
void addUpgradableApt(const StubTools& stubs) {
  stubs.add("apt-get", "exit 0");
  stubs.add("apt",
            "echo 'Listing...'\n"
            "echo 'openssl/jammy-updates,jammy-security 3.0.2-0ubuntu1.15 amd64 "
            "[upgradable from: 3.0.2-0ubuntu1.14]'\n"
            "echo 'tzdata/jammy-updates 2024a-0ubuntu0.22.04 all [upgradable from: 2023c]'\n");
}

// The rows of `text` as Python's csv module reads them.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  testing::TempDir dir;
  const std::string input = dir.write("export.csv", text);
  const std::string command =
      "/usr/bin/python3 -c 'import csv, json, sys; "
      "print(json.dumps(list(csv.reader(open(sys.argv[1], "
      "newline=\"\")))))' " +
      input;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  if (::pclose(pipe) != 0) return {};
  return nlohmann::json::parse(out).get<std::vector<std::vector<std::string>>>();
}

// The view with the time of its "Generated: " line blanked out.
std::string withoutClock(std::string text) {
  const size_t at = text.find("Generated: ");
  if (at != std::string::npos) text.replace(at + 11, 19, "YYYY-MM-DD hh:mm:ss");
  return text;
}

class LocalCommands : public ::testing::Test {
 protected:
  // Colour is decided by each test, not by the environment it was started in.
  testing::ScopedEnv noColor_{"NO_COLOR", std::nullopt};
  testing::ScopedEnv colorForce_{"CLICOLOR_FORCE", std::nullopt};
  AgentSandbox box;
  StubTools stubs{StubTools::OtherTools::hide};
};

TEST_F(LocalCommands, ScanShowsProgressStoresTheCacheAndDisplays) {
  addUpgradableApt(stubs);
  const auto run = box.run({"-scan"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  // Standard output is a file here, not a terminal: no colour.
  EXPECT_EQ(run.out.rfind("🔍 Scanning for updates...\n"
                          "  - Scanning APT packages...\n"
                          "    ✓ Found 2 APT updates\n"
                          "\n"
                          "🚩 Halvane Update Scan Results\n",
                          0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("  Total updates: 2\n"), std::string::npos);
  EXPECT_NE(run.out.find("🔴 openssl\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");

  const auto cache = box.readVarLibFile("ostrelle/last_scan.json");
  ASSERT_TRUE(cache.has_value());
  EXPECT_NE(cache->find("\"update_count\": 2,"), std::string::npos) << *cache;
  EXPECT_NE(cache->find("\"repository_source\": \"jammy-updates,jammy-security\""),
            std::string::npos);
  EXPECT_NE(cache->find("\"agent_status\": \"\""), std::string::npos) << "unregistered scan";
}

TEST_F(LocalCommands, ColourOnlyWhenAskedForOutsideATerminal) {
  addUpgradableApt(stubs);
  ASSERT_EQ(box.run({"-scan"}).exitStatus, 0);
  const std::string plain = box.run({"-list-updates"}).out;
  ASSERT_NE(plain.find("Severity: important\n"), std::string::npos) << plain;
  const struct {
    std::vector<std::string> args;
    AgentSandbox::Environment env;
    bool coloured;
  } cases[] = {
      {{"-list-updates"}, {{"CLICOLOR_FORCE", "1"}}, true},
      {{"-list-updates", "-color=always"}, {{"NO_COLOR", "1"}}, true},
      {{"-list-updates", "-color", "never"}, {{"CLICOLOR_FORCE", "1"}}, false},
      {{"-list-updates"}, {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "yes"}}, false},
      {{"-list-updates"}, {{"TERM", "dumb"}}, false},
  };
  for (const auto& c : cases) {
    const auto run = box.run(c.args, c.env);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    if (!c.coloured) {
      EXPECT_EQ(withoutClock(run.out), withoutClock(plain));
      continue;
    }
    EXPECT_NE(run.out.find("\x1b[1mSeverity:\x1b[0m \x1b[31mimportant\x1b[0m\n"), std::string::npos)
        << run.out;
    // The same text and layout with and without colour.
    std::string stripped = run.out;
    for (const char* sequence :
         {"\x1b[0m", "\x1b[1m", "\x1b[31m", "\x1b[33m", "\x1b[35m", "\x1b[36m"}) {
      for (size_t at; (at = stripped.find(sequence)) != std::string::npos;)
        stripped.erase(at, std::string_view(sequence).size());
    }
    EXPECT_EQ(withoutClock(stripped), withoutClock(plain));
  }
  const auto bad = box.run({"-scan", "-color=sometimes"});
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_EQ(bad.err.rfind("invalid value \"sometimes\" for flag -color: expected auto, always or "
                          "never\nUsage of ",
                          0),
            0u)
      << bad.err;
}

TEST_F(LocalCommands, AnExportParsesAndKeepsTheMessagesOnStandardError) {
  addUpgradableApt(stubs);
  stubs.add("dnf", "echo 'dnf: broken' >&2; exit 1");
  const auto json = box.run({"-scan", "-export=json"}, {{"CLICOLOR_FORCE", "1"}});
  ASSERT_EQ(json.exitStatus, 0) << json.err;
  const nlohmann::json parsed = nlohmann::json::parse(json.out);
  ASSERT_EQ(parsed.size(), 2u) << json.out;
  EXPECT_EQ(parsed[0]["package_name"], "openssl");
  EXPECT_EQ(parsed[1]["severity"], "moderate");
  EXPECT_NE(json.err.find("🔍 Scanning for updates...\n  - Scanning APT packages...\n"
                          "    ✓ Found 2 APT updates\n  - Scanning DNF packages...\n"),
            std::string::npos)
      << json.err;
  EXPECT_NE(json.err.find("    ⚠️  DNF scan failed: failed to run dnf check-update: "),
            std::string::npos)
      << json.err;

  const auto csv = box.run({"-list-updates", "-export", "csv"});
  ASSERT_EQ(csv.exitStatus, 0) << csv.err;
  EXPECT_EQ(
      csvRows(csv.out),
      (std::vector<std::vector<std::string>>{
          {"PackageType", "PackageName", "CurrentVersion", "AvailableVersion", "Severity",
           "CVEList", "Description", "SizeBytes"},
          {"apt", "openssl", "3.0.2-0ubuntu1.14", "3.0.2-0ubuntu1.15", "important", "", "", "0"},
          {"apt", "tzdata", "2023c", "2024a-0ubuntu0.22.04", "moderate", "", "", "0"}}));
  EXPECT_EQ(csv.err, "");

  // Without a cache the export still parses; the reason is on standard error.
  AgentSandbox empty;
  for (const char* format : {"json", "csv"}) {
    const auto none = empty.run({"-list-updates", "-export", format});
    ASSERT_EQ(none.exitStatus, 0) << none.err;
    EXPECT_EQ(none.err,
              "📋 No cached scan results found.\n"
              "💡 Run '--scan' first to discover available updates.\n");
    if (std::string_view(format) == "json") {
      EXPECT_TRUE(nlohmann::json::parse(none.out).is_null()) << none.out;
    } else {
      EXPECT_EQ(csvRows(none.out).size(), 1u) << none.out;
    }
  }
}

// rpm's answer for a name it cannot read is the line "package is not
// installed", in which the words around the name overlap: the scan goes on,
// the versions unknown.
TEST_F(LocalCommands, AScanSurvivesRpmNamingNoPackage) {
  stubs.add("dnf",
            "echo 'Last metadata expiration check: 0:00:01 ago.'\n"
            "echo 'kernel.x86_64 5.14.0-362.18.1.el9_3 baseos'\n"
            "echo 'tzdata.noarch 2024a-1.el9 appstream'\n"
            "exit 100");
  stubs.prints("rpm", "package is not installed\n", 1);
  const auto run = box.run({"-scan", "-export", "json"});
  ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.err;
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.err.find("    ✓ Found 2 DNF updates\n"), std::string::npos) << run.err;
  const nlohmann::json parsed = nlohmann::json::parse(run.out);
  ASSERT_EQ(parsed.size(), 2u) << run.out;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(parsed[i]["package_name"], i == 0 ? "kernel" : "tzdata");
    EXPECT_EQ(parsed[i]["current_version"], "unknown");
  }
}

// A repository, or whoever writes the cache, controls names and versions:
// in the CSV export neither a comma nor a quote shifts the columns, no
// escape sequence reaches the terminal, and no formula reaches a spreadsheet.
TEST_F(LocalCommands, AHostileCsvExportKeepsItsColumnsAndRunsNothing) {
  stubs.add("apt-get", "exit 0");
  stubs.add("apt",
            "echo 'Listing...'\n"
            "printf 'evil\\033]0;owned\\007,\"x\"/jammy =cmd|calc,1 amd64 "
            "[upgradable from: @SUM(A1)]\\n'\n");
  const std::vector<std::string> header = {"PackageType",      "PackageName", "CurrentVersion",
                                           "AvailableVersion", "Severity",    "CVEList",
                                           "Description",      "SizeBytes"};
  const std::vector<std::string> scanned = {
      "apt", "evil\\x1b]0;owned\\a,\"x\"", "'@SUM(A1)", "'=cmd|calc,1", "moderate", "", "", "0"};

  const auto scan = box.run({"-scan", "-export", "csv"});
  ASSERT_EQ(scan.exitStatus, 0) << scan.err;
  EXPECT_EQ(csvRows(scan.out), (std::vector<std::vector<std::string>>{header, scanned}))
      << scan.out;

  // The cache as someone else wrote it, with texts no package tool makes.
  std::string cache = box.readVarLibFile("ostrelle/last_scan.json").value_or("");
  const std::string emptyDescription = "\"package_description\": \"\"";
  const size_t at = cache.find(emptyDescription);
  ASSERT_NE(at, std::string::npos) << cache;
  cache.replace(at, emptyDescription.size(),
                "\"package_description\": \"-1+cmd|' /C calc'!A0, then\\r\\n\\u0007more\"");
  box.writeVarLibFile("ostrelle/last_scan.json", cache);
  const auto list = box.run({"-list-updates", "-export", "csv"});
  ASSERT_EQ(list.exitStatus, 0) << list.err;
  std::vector<std::string> listed = scanned;
  listed[6] = "'-1+cmd|' /C calc'!A0; then\\r \\amore";
  EXPECT_EQ(csvRows(list.out), (std::vector<std::vector<std::string>>{header, listed})) << list.out;

  for (const auto* run : {&scan, &list}) {
    for (const char control : {'\x1b', '\x07', '\r'})
      EXPECT_EQ(run->out.find(control), std::string::npos) << run->out;
  }
}

TEST_F(LocalCommands, ScanWithAnUnsupportedFormatSavesThenFails) {
  addUpgradableApt(stubs);
  const auto run = box.run({"-scan", "-export", "xml"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(" Scan failed:unsupported export format: xml (supported: json, csv)\n"),
            std::string::npos)
      << run.err;
  const auto cache = box.readVarLibFile("ostrelle/last_scan.json");
  ASSERT_TRUE(cache.has_value());
  EXPECT_NE(cache->find("\"update_count\": 2,"), std::string::npos);
}

TEST_F(LocalCommands, StatusBeforeAndAfterARegisteredScan) {
  const auto before = box.run({"-status"});
  ASSERT_EQ(before.exitStatus, 0) << before.err;
  EXPECT_NE(before.out.find("00000000-0000-0000-0000-000000000000"), std::string::npos);
  EXPECT_NE(before.out.find("Status: offline\n"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("Last Scan: Never\n"), std::string::npos);

  box.writeEtcFile("ostrelle/config.json", kRegistered);
  addUpgradableApt(stubs);
  ASSERT_EQ(box.run({"-scan"}).exitStatus, 0);
  const auto after = box.run({"-status"});
  ASSERT_EQ(after.exitStatus, 0) << after.err;
  EXPECT_NE(after.out.find("Agent ID: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\n"), std::string::npos)
      << after.out;
  EXPECT_NE(after.out.find("Server: http://127.0.0.1:9\n"), std::string::npos);
  EXPECT_NE(after.out.find("Status: online\n"), std::string::npos);
  EXPECT_NE(after.out.find("seconds ago\n"), std::string::npos);
  EXPECT_NE(after.out.find("Updates Found: 2\n"), std::string::npos);
}

TEST_F(LocalCommands, ListUpdatesFromAnEmptyAFreshAndAStaleCache) {
  const auto none = box.run({"-list-updates"});
  ASSERT_EQ(none.exitStatus, 0);
  EXPECT_EQ(none.out,
            "📋 No cached scan results found.\n"
            "💡 Run '--scan' first to discover available updates.\n");

  addUpgradableApt(stubs);
  ASSERT_EQ(box.run({"-scan"}).exitStatus, 0);
  const auto fresh = box.run({"-list-updates"});
  ASSERT_EQ(fresh.exitStatus, 0) << fresh.err;
  EXPECT_EQ(fresh.out.rfind("🔍 Detailed Update Information\n", 0), 0u) << fresh.out;
  EXPECT_NE(fresh.out.find("Update #2"), std::string::npos);

  // The same cache, written as if saved 25 hours ago.
  std::string stale = *box.readVarLibFile("ostrelle/last_scan.json");
  const size_t at = stale.find("\"last_scan_time\": \"") + 19;
  stale.replace(at, stale.find('"', at) - at, "2000-01-01T00:00:00Z");
  box.writeVarLibFile("ostrelle/last_scan.json", stale);
  const auto old = box.run({"-list-updates", "-export", "csv"});
  ASSERT_EQ(old.exitStatus, 0) << old.err;
  EXPECT_EQ(
      old.out.rfind("PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,"
                    "Description,SizeBytes\n"
                    "apt,openssl,3.0.2-0ubuntu1.14,3.0.2-0ubuntu1.15,important,,,0\n",
                    0),
      0u)
      << old.out;
  EXPECT_EQ(old.err.rfind("⚠️  Scan results are ", 0), 0u) << old.err;
  EXPECT_TRUE(old.err.ends_with(" days old. Run '--scan' for latest results.\n\n")) << old.err;
}

TEST_F(LocalCommands, ABrokenCacheFailsStatusAndListButNotScan) {
  box.writeVarLibFile("ostrelle/last_scan.json", "{\"update_count\": 1.5}");
  const auto status = box.run({"-status"});
  EXPECT_EQ(status.exitStatus, 1);
  EXPECT_NE(status.err.find(" Status command failed:failed to load cache: failed to parse cache "
                            "file: "),
            std::string::npos)
      << status.err;
  const auto list = box.run({"-list-updates"});
  EXPECT_EQ(list.exitStatus, 1);
  EXPECT_NE(list.err.find(" List updates failed:failed to load cache: "), std::string::npos);

  addUpgradableApt(stubs);
  const auto scan = box.run({"-scan"});
  EXPECT_EQ(scan.exitStatus, 0);
  EXPECT_NE(scan.out.find("⚠️  Warning: Failed to load cache: failed to parse cache file: "),
            std::string::npos);
  EXPECT_EQ(box.run({"-status"}).exitStatus, 0);
}

}  // namespace
}  // namespace halvane
