#include "app/local_commands.h"

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "cache/local_cache.h"
#include "cache/service_state.h"
#include "platform/os/terminal.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"

namespace halvane::app {
namespace {

using halvane::testing::FixedClock;
using halvane::testing::TempDir;
using std::chrono::hours;
using std::chrono::nanoseconds;

class FakeScanner : public scanner::UpdateScanner {
 public:
  explicit FakeScanner(Result<std::vector<model::UpdateReportItem>> answer, bool available = true)
      : answer_(std::move(answer)), available_(available) {}
  bool isAvailable() override { return available_; }
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& /*warnings*/) override {
    return answer_;
  }

 private:
  Result<std::vector<model::UpdateReportItem>> answer_;
  bool available_;
};

std::unique_ptr<scanner::UpdateScanner> finding(const std::string& type, int count) {
  std::vector<model::UpdateReportItem> items;
  for (int i = 0; i < count; ++i) {
    items.push_back({.packageType = type, .packageName = type + std::to_string(i)});
  }
  return std::make_unique<FakeScanner>(items);
}

std::unique_ptr<scanner::UpdateScanner> failing(const std::string& error) {
  return std::make_unique<FakeScanner>(std::unexpected(Error{error}));
}

config::Config registeredConfig() {
  config::Config cfg;
  cfg.agentId = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
  cfg.token = "t";
  cfg.serverUrl = "http://server:8080";
  return cfg;
}

class LocalCommandsTest : public ::testing::Test {
 protected:
  TempDir dir;
  FixedClock clock{Timestamp::fromUnix(1740824130, 0, 0)};
  LocalContext context{dir.path() + "/var/lib/ostrelle", clock};
  terminal::Capture out;

  cache::LocalCache savedCache() const { return cache::load(context.cacheDirectory).value(); }
};

TEST_F(LocalCommandsTest, ScanWithNoScannerStoresNoListAndShowsUpToDate) {
  scanner::OwnedScanners none;
  ASSERT_TRUE(handleScanCommand(config::Config{}, "", none, context).has_value());
  EXPECT_EQ(out.text().rfind("🔍 Scanning for updates...\n\n", 0), 0u) << out.text();
  EXPECT_NE(out.text().find("No updates available - system is up to date!"), std::string::npos);
  const cache::LocalCache record = savedCache();
  EXPECT_FALSE(record.updates.has_value());
  EXPECT_EQ(record.updateCount, 0);
  EXPECT_TRUE(record.lastScanTime.sameInstant(clock.now()));
}

TEST_F(LocalCommandsTest, ScanKeepsGoingPastAFailingScanner) {
  scanner::OwnedScanners scanners;
  scanners.apt = failing("failed to run apt list: exit status 100");
  scanners.dnf = finding("dnf", 3);
  ASSERT_TRUE(handleScanCommand(config::Config{}, "", scanners, context).has_value());
  EXPECT_EQ(
      out.text().rfind("🔍 Scanning for updates...\n"
                       "  - Scanning APT packages...\n"
                       "    ⚠️  APT scan failed: failed to run apt list: exit status 100\n"
                       "  - Scanning DNF packages...\n"
                       "    ✓ Found 3 DNF updates\n"
                       "\n",
                       0),
      0u)
      << out.text();
  const cache::LocalCache record = savedCache();
  ASSERT_TRUE(record.updates.has_value());
  EXPECT_EQ(record.updates->size(), 3u);
  EXPECT_EQ(record.updateCount, 3);
  EXPECT_EQ((*record.updates)[0].packageName, "dnf0");
}

// A tool's error text may hold anything; the warning line shows it escaped.
TEST_F(LocalCommandsTest, AScannersErrorReachesTheTerminalEscaped) {
  scanner::OwnedScanners scanners;
  scanners.docker = failing("failed to list containers: \x1b[2Jgone\n  - forged line");
  ASSERT_TRUE(handleScanCommand(config::Config{}, "", scanners, context).has_value());
  EXPECT_NE(out.text().find("    ⚠️  Docker scan failed: failed to list containers: "
                            "\\x1b[2Jgone\\n  - forged line\n"),
            std::string::npos)
      << out.text();
  EXPECT_EQ(out.text().find("\x1b[2J"), std::string::npos);
}

// A scanner that finds nothing and warns on its way, as the Docker scanner
// does of a registry that did not answer.
class WarningScanner : public scanner::UpdateScanner {
 public:
  bool isAvailable() override { return true; }
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& warnings) override {
    warnings(log::Severity::warning, "Warning: Failed to check registry for a:1: \x1b[2Jgone\nx");
    return std::vector<model::UpdateReportItem>{};
  }
};

// A scanner's warning shows where it happens, escaped: on standard output,
// or with the progress on standard error while an export owns the output.
TEST_F(LocalCommandsTest, AScannersWarningShowsInPlaceEscaped) {
  const std::string progress =
      "🔍 Scanning for updates...\n"
      "  - Scanning Docker images...\n"
      "Warning: Failed to check registry for a:1: \\x1b[2Jgone\\nx\n"
      "    ✓ Found 0 Docker image updates\n";
  scanner::OwnedScanners scanners;
  scanners.docker = std::make_unique<WarningScanner>();
  ASSERT_TRUE(handleScanCommand(config::Config{}, "", scanners, context).has_value());
  EXPECT_EQ(out.text().rfind(progress, 0), 0u) << out.text();

  terminal::Capture exported;
  ASSERT_TRUE(handleScanCommand(config::Config{}, "json", scanners, context).has_value());
  EXPECT_EQ(exported.errorText().rfind(progress, 0), 0u) << exported.errorText();
  EXPECT_EQ(exported.text().find("Warning"), std::string::npos) << exported.text();
}

TEST_F(LocalCommandsTest, ScanStoresTheAgentOnlyWhenRegistered) {
  scanner::OwnedScanners none;
  ASSERT_TRUE(handleScanCommand(config::Config{}, "", none, context).has_value());
  EXPECT_TRUE(savedCache().agentId.isNil());
  EXPECT_EQ(savedCache().agentStatus, "");

  ASSERT_TRUE(handleScanCommand(registeredConfig(), "", none, context).has_value());
  EXPECT_EQ(savedCache().agentId, registeredConfig().agentId);
  EXPECT_EQ(savedCache().serverUrl, "http://server:8080");
  EXPECT_EQ(savedCache().agentStatus, "online");

  // A later unregistered scan leaves the stored agent as it was.
  ASSERT_TRUE(handleScanCommand(config::Config{}, "", none, context).has_value());
  EXPECT_EQ(savedCache().agentStatus, "online");
}

TEST_F(LocalCommandsTest, ScanReplacesABrokenCache) {
  dir.write("var/lib/ostrelle/last_scan.json", "{broken");
  scanner::OwnedScanners scanners;
  scanners.apt = finding("apt", 1);
  ASSERT_TRUE(handleScanCommand(config::Config{}, "", scanners, context).has_value());
  EXPECT_NE(out.text().find("⚠️  Warning: Failed to load cache: failed to parse cache file: "),
            std::string::npos)
      << out.text();
  EXPECT_EQ(savedCache().updateCount, 1);
}

class ThrowingScanner : public scanner::UpdateScanner {
 public:
  bool isAvailable() override { return true; }
  Result<std::vector<model::UpdateReportItem>> scan(const log::Sink& /*warnings*/) override {
    throw std::length_error("basic_string::_M_create");
  }
};

class ThrowingClock : public Clock {
 public:
  Timestamp now() const override { throw std::runtime_error("no time"); }
};

// A fault that throws fails the command with one error for the entry to
// show, instead of ending the program in std::terminate.
TEST_F(LocalCommandsTest, ACommandThatThrowsFailsWithTheInternalError) {
  scanner::OwnedScanners scanners;
  scanners.dnf = std::make_unique<ThrowingScanner>();
  const Status scanned = handleScanCommand(config::Config{}, "json", scanners, context);
  EXPECT_EQ(scanned, Status(std::unexpected(
                         Error{"internal error: basic_string::_M_create", ErrorKind::internal})));
  EXPECT_EQ(out.errorText(), "🔍 Scanning for updates...\n  - Scanning DNF packages...\n");
  EXPECT_EQ(out.text(), "") << "no export of a scan that did not end";
  terminal::write("after\n");
  EXPECT_EQ(out.text(), "after\n") << "standard output is the export's no more";

  // The same for the other two, here through the clock they read.
  scanner::OwnedScanners some;
  some.apt = finding("apt", 1);
  ASSERT_TRUE(handleScanCommand(config::Config{}, "", some, context).has_value());
  const ThrowingClock broken;
  const LocalContext brokenContext{context.cacheDirectory, broken};
  const Error expected{"internal error: no time", ErrorKind::internal};
  EXPECT_EQ(handleStatusCommand(config::Config{}, brokenContext),
            Status(std::unexpected(expected)));
  EXPECT_EQ(handleListUpdatesCommand(config::Config{}, "", brokenContext),
            Status(std::unexpected(expected)));
}

TEST_F(LocalCommandsTest, ScanWithAnUnsupportedExportStillSavesTheCache) {
  scanner::OwnedScanners scanners;
  scanners.apt = finding("apt", 2);
  const Status result = handleScanCommand(config::Config{}, "xml", scanners, context);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "unsupported export format: xml (supported: json, csv)");
  EXPECT_EQ(savedCache().updateCount, 2);
}

TEST_F(LocalCommandsTest, AnExportOwnsStandardOutput) {
  scanner::OwnedScanners scanners;
  scanners.apt = finding("apt", 1);
  scanners.dnf = failing("failed to run dnf check-update: exit status 1");
  dir.write("var/lib/ostrelle/last_scan.json", "{broken");
  ASSERT_TRUE(handleScanCommand(config::Config{}, "JSON", scanners, context).has_value());
  // Standard output holds the JSON alone; progress and warnings went to standard error.
  EXPECT_EQ(out.text().rfind("[\n  {\n    \"package_type\": \"apt\"", 0), 0u) << out.text();
  EXPECT_TRUE(out.text().ends_with("}\n]\n")) << out.text();
  const std::string messages = out.errorText();
  EXPECT_EQ(
      messages.rfind("🔍 Scanning for updates...\n"
                     "  - Scanning APT packages...\n"
                     "    ✓ Found 1 APT updates\n"
                     "  - Scanning DNF packages...\n"
                     "    ⚠️  DNF scan failed: failed to run dnf check-update: exit status 1\n"
                     "⚠️  Warning: Failed to load cache: failed to parse cache file: ",
                     0),
      0u)
      << messages;
  EXPECT_TRUE(messages.ends_with("\n\n")) << messages;

  // Without an export everything is on standard output, as before.
  terminal::Capture plain;
  ASSERT_TRUE(handleScanCommand(config::Config{}, "", scanners, context).has_value());
  EXPECT_EQ(plain.errorText(), "");
  EXPECT_EQ(plain.text().rfind("🔍 Scanning for updates...\n", 0), 0u) << plain.text();
}

TEST_F(LocalCommandsTest, StatusWithoutCacheShowsTheConfigurationAndNever) {
  ASSERT_TRUE(handleStatusCommand(config::Config{}, context).has_value());
  EXPECT_NE(out.text().find("Agent ID:\x1b[0m 00000000-0000-0000-0000-000000000000\n"),
            std::string::npos)
      << out.text();
  EXPECT_NE(out.text().find("Status:\x1b[0m \x1b[37moffline\x1b[0m\n"), std::string::npos);
  EXPECT_NE(out.text().find("Last Check-in:\x1b[0m \x1b[33mNever\x1b[0m\n"), std::string::npos);
  EXPECT_NE(out.text().find("Last Scan:\x1b[0m \x1b[33mNever\x1b[0m\n"), std::string::npos);
  EXPECT_EQ(out.text().find("Updates Found"), std::string::npos);
}

TEST_F(LocalCommandsTest, StatusPrefersWhatTheLastScanStored) {
  scanner::OwnedScanners scanners;
  scanners.apt = finding("apt", 2);
  ASSERT_TRUE(handleScanCommand(registeredConfig(), "", scanners, context).has_value());
  clock.advance(std::chrono::minutes(5));
  terminal::Capture status;
  // The configuration changed since; the cached identity still shows.
  config::Config other;
  other.serverUrl = "http://elsewhere";
  ASSERT_TRUE(handleStatusCommand(other, context).has_value());
  EXPECT_NE(status.text().find("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), std::string::npos);
  EXPECT_NE(status.text().find("Server:\x1b[0m http://server:8080\n"), std::string::npos);
  EXPECT_NE(status.text().find("\x1b[37monline\x1b[0m"), std::string::npos);
  EXPECT_NE(status.text().find("Last Scan:\x1b[0m 5 minutes ago\n"), std::string::npos)
      << status.text();
  EXPECT_NE(status.text().find("Updates Found:\x1b[0m \x1b[33m2\x1b[0m\n"), std::string::npos);
}

// The password of a server URL stays in the configuration: the cache stores
// the URL without it, and the status shows none.
TEST_F(LocalCommandsTest, NoPasswordOfTheServerUrlisStoredOrShown) {
  scanner::OwnedScanners scanners;
  config::Config cfg = registeredConfig();
  cfg.serverUrl = "http://admin:SECRET@server:8080";
  ASSERT_TRUE(handleScanCommand(cfg, "", scanners, context).has_value());
  EXPECT_EQ(cache::load(context.cacheDirectory).value().serverUrl, "http://admin:***@server:8080");

  // Nor from a configuration alone, or a cache written before.
  config::Config fresh;
  fresh.serverUrl = cfg.serverUrl;
  for (const bool cached : {true, false}) {
    if (!cached) std::filesystem::remove(cache::getCachePath(context.cacheDirectory));
    terminal::Capture status;
    ASSERT_TRUE(handleStatusCommand(fresh, context).has_value());
    EXPECT_NE(status.text().find("Server:\x1b[0m http://admin:***@server:8080\n"),
              std::string::npos)
        << status.text();
    EXPECT_EQ(status.text().find("SECRET"), std::string::npos);
  }
}

TEST_F(LocalCommandsTest, StatusShowsTheServiceLoopsCheckInAndTheLatestScan) {
  scanner::OwnedScanners scanners;
  scanners.apt = finding("apt", 2);
  ASSERT_TRUE(handleScanCommand(registeredConfig(), "", scanners, context).has_value());
  const Timestamp terminalScan = clock.now();
  const struct {
    Duration serviceScanAfter;  // after the terminal scan
    const char* lastScan;
    const char* updates;
  } cases[] = {
      // The service scanned later: its time and count show.
      {std::chrono::minutes(30), "Last Scan:\x1b[0m 1 hours ago\n", "\x1b[33m7\x1b[0m"},
      // The terminal scanned later: its own time and count show.
      {-std::chrono::minutes(30), "Last Scan:\x1b[0m 2 hours ago\n", "\x1b[33m2\x1b[0m"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE((cache::ServiceState{.lastCheckIn = terminalScan + std::chrono::minutes(118),
                                     .lastScanTime = terminalScan + c.serviceScanAfter,
                                     .updateCount = 7})
                    .save(context.cacheDirectory));
    clock.set(terminalScan + hours(2));
    terminal::Capture status;
    ASSERT_TRUE(handleStatusCommand(config::Config{}, context).has_value());
    EXPECT_NE(status.text().find("Last Check-in:\x1b[0m 2 minutes ago\n"), std::string::npos)
        << status.text();
    EXPECT_NE(status.text().find(c.lastScan), std::string::npos) << status.text();
    EXPECT_NE(status.text().find(std::string("Updates Found:\x1b[0m ") + c.updates),
              std::string::npos)
        << status.text();
  }

  dir.write("var/lib/ostrelle/service_state.json", "[]");
  const Status broken = handleStatusCommand(config::Config{}, context);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message.rfind("failed to parse service state: ", 0), 0u);
}

TEST_F(LocalCommandsTest, ListUpdatesWithoutResultsSaysSoAndStillExportsAParsableDocument) {
  const std::string noResults =
      "📋 No cached scan results found.\n"
      "💡 Run '--scan' first to discover available updates.\n";
  const struct {
    const char* cache;  // null: no file
    const char* format;
    const char* data;  // standard output
  } cases[] = {
      {nullptr, "", noResults.c_str()},
      {nullptr, "json", "null\n"},
      {nullptr, "CSV",
       "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,"
       "SizeBytes\n"},
      {R"({"updates": []})", "json", "[]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    TempDir own;
    const LocalContext at{own.path(), clock};
    if (c.cache != nullptr) own.write("last_scan.json", c.cache);
    terminal::Capture listed;
    ASSERT_TRUE(handleListUpdatesCommand(config::Config{}, c.format, at).has_value());
    EXPECT_EQ(listed.text(), c.data);
    EXPECT_EQ(listed.errorText(), *c.format == '\0' ? "" : noResults);
  }
  terminal::Capture failed;
  const Status xml = handleListUpdatesCommand(config::Config{}, "xml", context);
  ASSERT_FALSE(xml.has_value());
  EXPECT_EQ(xml.error().message, "unsupported export format: xml (supported: json, csv)");
  EXPECT_EQ(failed.text(), "");
}

TEST_F(LocalCommandsTest, ListUpdatesWarnsAboutResultsOlderThanADay) {
  scanner::OwnedScanners scanners;
  scanners.apt = finding("apt", 1);
  ASSERT_TRUE(handleScanCommand(config::Config{}, "", scanners, context).has_value());
  const Timestamp scanned = clock.now();
  const struct {
    Duration age;
    const char* warning;  // null: none
  } cases[] = {
      {hours(23), nullptr},
      {hours(24), nullptr},
      {hours(24) + nanoseconds(1),
       "⚠️  Scan results are 1 days old. Run '--scan' for latest results.\n\n"},
      {hours(25), "⚠️  Scan results are 1 days old. Run '--scan' for latest results.\n\n"},
      {hours(49), "⚠️  Scan results are 2 days old. Run '--scan' for latest results.\n\n"},
  };
  for (const auto& c : cases) {
    clock.set(scanned + c.age);
    terminal::Capture listed;
    ASSERT_TRUE(handleListUpdatesCommand(config::Config{}, "csv", context).has_value());
    const std::string csv =
        "PackageType,PackageName,CurrentVersion,AvailableVersion,Severity,CVEList,Description,"
        "SizeBytes\napt,apt0,,,,,,0\n";
    EXPECT_EQ(listed.text(), csv);
    EXPECT_EQ(listed.errorText(), c.warning ? c.warning : "");
  }
}

TEST_F(LocalCommandsTest, BrokenCacheFailsStatusAndList) {
  dir.write("var/lib/ostrelle/last_scan.json", R"({"agent_id":"nope"})");
  const Status status = handleStatusCommand(config::Config{}, context);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message.rfind("failed to load cache: failed to parse cache file: ", 0),
            0u);
  const Status list = handleListUpdatesCommand(config::Config{}, "", context);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message.rfind("failed to load cache: failed to parse cache file: ", 0),
            0u);
}

}  // namespace
}  // namespace halvane::app
