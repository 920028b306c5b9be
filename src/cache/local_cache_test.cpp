#include "cache/local_cache.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/os/file.h"
#include "support/damaged_text.h"
#include "support/fixed_clock.h"
#include "support/repository_files.h"
#include "support/temp_dir.h"

namespace halvane::cache {
namespace {

using model::UpdateReportItem;
using testing::FixedClock;
using ::testing::StartsWith;
using testing::TempDir;
using namespace std::chrono_literals;

constexpr int32_t kPlusOneHour = 3600;

// Takes a local time and its offset from UTC in seconds: 10:15:30 with offset 3600 is the instant
// 09:15:30Z and is written as 10:15:30 with +01:00.
Timestamp at(int64_t year, int month, int day, int hour, int minute, int second, int32_t nanos,
             int32_t offset) {
  return Timestamp::fromCivil({year, month, day, hour, minute, second, nanos}, offset);
}

// A bad text fails the test but lets it go on with the nil id. EXPECT is used since an ASSERT
// macro returns without a value and so does not compile in a function that returns one.
Uuid uuidOf(std::string_view text) {
  auto id = Uuid::parse(text);
  EXPECT_TRUE(id) << text;
  return id.value_or(Uuid());
}

// Gives tests one text by which to compare whole records, in the indented style of the cache file.
// A record that cannot be encoded fails the test here, so two failures that both give "" are not
// taken for a match.
std::string encoded(const LocalCache& cache) {
  auto bytes = json::encode(cache, json::Style::indented);
  EXPECT_TRUE(bytes);
  return bytes.value_or("");
}

std::string fileText(const std::string& path) {
  auto text = readFile(path);
  EXPECT_TRUE(text) << text.error().message;
  return text.value_or("");
}

// Zero, nil and absent values are written out rather than left out, in the order of jsonFields,
// with two spaces of indent and no newline after the closing brace.
TEST(LocalCacheFile, EmptyRecordIsWrittenWithEveryMember) {
  TempDir dir;
  ASSERT_TRUE(LocalCache{}.save(dir.path()));
  EXPECT_EQ(fileText(getCachePath(dir.path())),
            "{\n"
            "  \"last_scan_time\": \"0001-01-01T00:00:00Z\",\n"
            "  \"last_check_in\": \"0001-01-01T00:00:00Z\",\n"
            "  \"agent_id\": \"00000000-0000-0000-0000-000000000000\",\n"
            "  \"server_url\": \"\",\n"
            "  \"update_count\": 0,\n"
            "  \"updates\": null,\n"
            "  \"agent_status\": \"\"\n"
            "}");
}

TEST(LocalCacheFile, ScanResultIsWrittenInDeclaredOrderWithEscapes) {
  TempDir dir;
  FixedClock clock(at(2025, 3, 1, 10, 15, 30, 500000000, kPlusOneHour));
  LocalCache cache;
  cache.updateScanResults(
      std::vector<UpdateReportItem>{
          {.packageType = "apt",
           .packageName = "openssl",
           .packageDescription = "fixes <b> & more",
           .currentVersion = "3.0.1",
           .availableVersion = "3.0.2",
           .severity = "critical",
           .cveList = std::vector<std::string>{"CVE-1", "CVE-2"},
           .repositorySource = "bookworm-security",
           .sizeBytes = 1536,
           .metadata = json::Object{{"zeta", "z"}, {"alpha", json::Value::array({"a", "b"})}}},
          {.packageType = "docker_image", .packageName = "nginx"}},
      clock);
  cache.setAgentInfo(uuidOf("0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"),
                     "https://srv.example/x?a=1&b=2");
  cache.setAgentStatus("online");

  ASSERT_TRUE(cache.save(dir.path()));

  // The clock's 500000000 ns appear as .5, without trailing zeros, and update_count is 2 because
  // updateScanResults took the list's length. The check-in stays at the zero time, as
  // updateCheckIn was not called.
  EXPECT_EQ(fileText(getCachePath(dir.path())),
            R"({
  "last_scan_time": "2025-03-01T10:15:30.5+01:00",
  "last_check_in": "0001-01-01T00:00:00Z",
  "agent_id": "0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b",
  "server_url": "https://srv.example/x?a=1\u0026b=2",
  "update_count": 2,
  "updates": [
    {
      "package_type": "apt",
      "package_name": "openssl",
      "package_description": "fixes \u003cb\u003e \u0026 more",
      "current_version": "3.0.1",
      "available_version": "3.0.2",
      "severity": "critical",
      "cve_list": [
        "CVE-1",
        "CVE-2"
      ],
      "kb_id": "",
      "repository_source": "bookworm-security",
      "size_bytes": 1536,
      "metadata": {
        "alpha": [
          "a",
          "b"
        ],
        "zeta": "z"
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
      "metadata": null
    }
  ],
  "agent_status": "online"
})");

  auto loaded = load(dir.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(encoded(*loaded), encoded(cache));
  EXPECT_EQ((*loaded->updates)[0].packageDescription, "fixes <b> & more");
  EXPECT_EQ(loaded->lastScanTime, cache.lastScanTime);
}

// A scan without findings is passed as nullopt, not as an empty list, and must stay absent through
// the round trip instead of coming back as a list of size 0.
TEST(LocalCacheFile, ScanThatFoundNothingStoresNullAndLoadsBackWithoutList) {
  TempDir dir;
  FixedClock clock(at(2025, 1, 2, 3, 4, 5, 0, 0));
  LocalCache cache;
  cache.updateScanResults(std::nullopt, clock);
  ASSERT_TRUE(cache.save(dir.path()));

  EXPECT_THAT(fileText(getCachePath(dir.path())),
              ::testing::HasSubstr("\"update_count\": 0,\n  \"updates\": null,"));
  auto loaded = load(dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->updates.has_value());
  EXPECT_EQ(loaded->updateCount, 0);
}

TEST(LocalCacheLoad, MissingFileGivesEmptyRecord) {
  TempDir dir;
  auto loaded = load(dir.file("never-made"));
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(encoded(*loaded), encoded(LocalCache{}));
  EXPECT_TRUE(loaded->lastScanTime.isZero());
  EXPECT_TRUE(loaded->agentId.isNil());
  EXPECT_FALSE(loaded->updates.has_value());
}

struct ReadCase {
  const char* name;
  const char* content;
  // What the loaded record encodes to, compactly; empty for a failure.
  const char* expected;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.name;
}

class LocalCacheRead : public ::testing::TestWithParam<ReadCase> {};

// Each case goes through a real file and load(), not straight to the decoder, so a refusal is also
// checked for the prefix that tells a parse error from a read error.
TEST_P(LocalCacheRead, FollowsTheReadingRules) {
  const ReadCase& c = GetParam();
  TempDir dir;
  dir.write(std::string(kCacheFileName), c.content);

  auto loaded = load(dir.path());

  if (std::string_view(c.expected).empty()) {
    ASSERT_FALSE(loaded) << json::encode(*loaded).value_or("");
    EXPECT_THAT(loaded.error().message, StartsWith("failed to parse cache file: "));
    return;
  }
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(json::encode(*loaded).value_or(""), c.expected);
}

constexpr const char* kEmpty =
    R"({"last_scan_time":"0001-01-01T00:00:00Z","last_check_in":"0001-01-01T00:00:00Z",)"
    R"("agent_id":"00000000-0000-0000-0000-000000000000","server_url":"","update_count":0,)"
    R"("updates":null,"agent_status":""})";

// Null leaves a member at its default, key case is ignored, unknown members are skipped and the
// last duplicate wins. Ids in braces, in capitals or with a URN prefix come out in plain
// lower-case form. The count is taken as stored, not worked out: the metadata case has one update
// and still gives 0. Its big number, 12345678901234567890, is held as a double and comes back as
// 12345678901234567000. Whole-number members refuse 1.5 and even 1e2, though that equals 100. Case
// names become part of test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalCacheRead,
    ::testing::Values(
        ReadCase{"EmptyObject", "{}", kEmpty},
        ReadCase{"NullMembersKeepZero",
                 R"({"updates": null, "agent_id": null, "last_scan_time": null})", kEmpty},
        ReadCase{"TopLevelNull", "null", kEmpty},
        ReadCase{
            "KeysInOtherCaseAndUnknownMembers",
            R"({"AGENT_ID": "{0F8E4A2C-1B3D-4E5F-8A9B-0C1D2E3F4A5B}", "Server_URL": "s",
                     "colour": "blue", "update_count": 1, "updates": [{"Package_Name": "vim",
                     "extra": [1]}]})",
            R"({"last_scan_time":"0001-01-01T00:00:00Z","last_check_in":"0001-01-01T00:00:00Z",)"
            R"("agent_id":"0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b","server_url":"s",)"
            R"("update_count":1,"updates":[{"package_type":"","package_name":"vim",)"
            R"("package_description":"","current_version":"","available_version":"",)"
            R"("severity":"","cve_list":null,"kb_id":"","repository_source":"",)"
            R"("size_bytes":0,"metadata":null}],"agent_status":""})"},
        ReadCase{"LaterDuplicateWinsAndTimeKeepsItsOffset",
                 R"({"agent_status": "a", "agent_status": "online",
                     "last_check_in": "2024-12-31T23:59:59.123456789-05:30",
                     "agent_id": "URN:UUID:0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"})",
                 R"({"last_scan_time":"0001-01-01T00:00:00Z",)"
                 R"("last_check_in":"2024-12-31T23:59:59.123456789-05:30",)"
                 R"("agent_id":"0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b","server_url":"",)"
                 R"("update_count":0,"updates":null,"agent_status":"online"})"},
        ReadCase{
            "MetadataNumbersBecomeFloatingPoint",
            R"({"updates": [{"metadata": {"n": 3, "big": 12345678901234567890}}]})",
            R"({"last_scan_time":"0001-01-01T00:00:00Z","last_check_in":"0001-01-01T00:00:00Z",)"
            R"("agent_id":"00000000-0000-0000-0000-000000000000","server_url":"",)"
            R"("update_count":0,"updates":[{"package_type":"","package_name":"",)"
            R"("package_description":"","current_version":"","available_version":"",)"
            R"("severity":"","cve_list":null,"kb_id":"","repository_source":"",)"
            R"("size_bytes":0,"metadata":{"big":12345678901234567000,"n":3}}],)"
            R"("agent_status":""})"},
        ReadCase{"ZeroBytes", "", ""}, ReadCase{"OnlyWhitespace", " \n\t", ""},
        ReadCase{"Truncated", R"({"update_count": 1, "updates": [)", ""},
        ReadCase{"TrailingValue", "{} {}", ""},
        ReadCase{"AgentIdNotUuid", R"({"agent_id": "not-a-uuid"})", ""},
        ReadCase{"AgentIdEmptyText", R"({"agent_id": ""})", ""},
        ReadCase{"TimeNotRFC3339", R"({"last_scan_time": "2025-03-01 10:15:30"})", ""},
        ReadCase{"NumberWhereTextExpected", R"({"server_url": 5})", ""},
        ReadCase{"FractionalCount", R"({"update_count": 1.5})", ""},
        ReadCase{"ExponentCount", R"({"update_count": 1e2})", ""},
        ReadCase{"FractionalSize", R"({"updates": [{"size_bytes": 1.5}]})", ""},
        ReadCase{"UpdatesNotAnArray", R"({"updates": {}})", ""},
        ReadCase{"TopLevelArray", "[]", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalCacheLoad, UnreadableFileFailsWithReadError) {
  TempDir dir;
  const std::string path = dir.makeDir(std::string(kCacheFileName));
  auto loaded = load(dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "failed to read cache file: read " + path + ": is a directory");
}

TEST(LocalCacheSave, CreatesMissingDirectoriesAndANewFileWithMode0600) {
  TempDir dir;
  const std::string cacheDir = dir.file("var/lib/ostrelle");
  // The mask is set so that the modes do not depend on the caller's: 0755 under 022 stays 0755. It
  // is put back before the first ASSERT, which could return from the test and leave the whole
  // process with the changed mask.
  const mode_t old = ::umask(022);
  auto saved = LocalCache{}.save(cacheDir);
  ::umask(old);
  ASSERT_TRUE(saved) << saved.error().message;

  struct stat st {};
  ASSERT_EQ(::stat(cacheDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(getCachePath(cacheDir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(LocalCacheSave, ExistingFileKeepsItsMode) {
  TempDir dir;
  // 0640 differs from the 0600 a new file gets, so finding it afterwards shows that the
  // replacement took over the old file's mode.
  const std::string path = dir.write(std::string(kCacheFileName), "{}", 0640);
  ASSERT_TRUE(LocalCache{}.save(dir.path()));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_THAT(fileText(path), StartsWith("{\n  \"last_scan_time\""));
}

// A link planted at the cache's path is replaced by the cache, and the file it
// named is left as it was.
TEST(LocalCacheSave, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  TempDir dir;
  // The victim lies inside the temporary directory. Its mode, 0640, differs from that of a new
  // cache file, so the checks below can tell whether the cache took its mode from the link's
  // target.
  const std::string victim = dir.write("etc/shadow", "root:*:19000:0:99999:7:::", 0640);
  const std::string cacheDir = dir.makeDir("var/lib/ostrelle");
  const std::string path = getCachePath(cacheDir);
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);

  ASSERT_TRUE(LocalCache{}.save(cacheDir));

  struct stat st {};
  // lstat looks at the path itself; stat would follow a link left in place and report the victim,
  // also a regular file.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(fileText(victim), "root:*:19000:0:99999:7:::");
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// As root, a cache where a user other than the file's owner could change it
// is neither read nor written.
TEST(LocalCacheSave, AsRootRefusesADirectoryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule applies to root";
  TempDir dir;
  const std::string cacheDir = dir.makeDir("var/lib/ostrelle");
  const std::string path = getCachePath(cacheDir);
  // The link belongs to root and names a file root can read; with the directory in other hands,
  // both calls must stop at the location check, before the link is followed or replaced.
  ASSERT_EQ(::symlink("/etc/shadow", path.c_str()), 0);
  ASSERT_EQ(::chown(cacheDir.c_str(), 4242, 4242), 0);
  const std::string refused =
      path + ": directory " + cacheDir + " belongs to uid 4242, not to root or to the file's owner";

  auto loaded = load(cacheDir);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "failed to read cache file: " + refused);
  auto saved = LocalCache{}.save(cacheDir);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "failed to write cache file: " + refused);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(LocalCacheSave, EachFailingStepIsReportedAndLeavesTheOldFile) {
  TempDir dir;
  // The directory cannot be made: a component is a plain file.
  const std::string blocker = dir.write("blocker", "x");
  auto noDir = LocalCache{}.save(blocker + "/ostrelle");
  ASSERT_FALSE(noDir);
  EXPECT_EQ(noDir.error().message,
            "failed to create cache directory: mkdir " + blocker + ": not a directory");

  // A time stamp beyond year 9999 cannot be written.
  const std::string path = dir.write(std::string(kCacheFileName), "previous");
  LocalCache farFuture;
  farFuture.lastScanTime = at(10000, 1, 1, 0, 0, 0, 0, 0);
  auto unwritable = farFuture.save(dir.path());
  ASSERT_FALSE(unwritable);
  EXPECT_THAT(unwritable.error().message, StartsWith("failed to marshal cache: "));
  EXPECT_EQ(fileText(path), "previous");

  // The target is a directory, so the new file cannot replace it.
  TempDir other;
  const std::string occupied = other.makeDir(std::string(kCacheFileName));
  auto blocked = LocalCache{}.save(other.path());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message,
            "failed to write cache file: rename " + occupied + ": is a directory");
}

TEST(LocalCacheRecord, ScanResultsCheckInAndClear) {
  FixedClock clock(at(2025, 6, 1, 12, 0, 0, 0, kPlusOneHour));
  LocalCache cache;
  cache.setAgentInfo(uuidOf("0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"), "https://srv");
  cache.setAgentStatus("online");

  cache.updateScanResults(std::vector<UpdateReportItem>(3), clock);
  EXPECT_EQ(cache.lastScanTime, clock.now());
  EXPECT_EQ(cache.updateCount, 3);
  ASSERT_TRUE(cache.updates);
  EXPECT_EQ(cache.updates->size(), 3u);

  // Moving the clock makes the check-in time differ from the scan time, so a check-in that reused
  // the scan's time would be noticed.
  clock.advance(90s);
  cache.updateCheckIn(clock);
  EXPECT_EQ(cache.lastCheckIn, clock.now());

  cache.clear();
  EXPECT_TRUE(cache.lastScanTime.isZero());
  EXPECT_EQ(cache.updateCount, 0);
  EXPECT_FALSE(cache.updates.has_value());
  // The clock has not moved since updateCheckIn, so now() is still the check-in's time and clear()
  // must have kept it.
  EXPECT_EQ(cache.lastCheckIn, clock.now());
  EXPECT_EQ(cache.agentId.toString(), "0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(cache.serverUrl, "https://srv");
  EXPECT_EQ(cache.agentStatus, "online");

  cache.updateScanResults(std::nullopt, clock);
  EXPECT_EQ(cache.updateCount, 0);
}

TEST(LocalCacheRecord, IsExpiredOnlyStrictlyAfterMaxAge) {
  const Timestamp scan = at(2025, 6, 1, 12, 0, 0, 0, kPlusOneHour);
  struct Case {
    Duration age;
    bool expired;
  } cases[] = {{0ns, false},      {24h - 1ns, false}, {24h, false},
               {24h + 1ns, true}, {-1h, false},       {1000h, true}};
  LocalCache cache;
  cache.lastScanTime = scan;
  for (const auto& c : cases) {
    // The clock reads in another zone: only the instants count.
    FixedClock clock(testing::inUtc(scan + c.age));
    EXPECT_EQ(cache.isExpired(24h, clock), c.expired) << c.age.count() << "ns";
  }

  FixedClock clock(scan);
  EXPECT_TRUE(LocalCache{}.isExpired(24h, clock));
  EXPECT_TRUE(LocalCache{}.isExpired(Duration::max(), clock));
}

// Bytes that change what a JSON text means: quotes, signs, digits, brackets,
// separators, escapes, a byte that is no UTF-8 alone.
constexpr std::string_view kJsonReplacements =
    "\"-09}],:\\\x80"
    "e. n";

// The summary the status view reads takes and refuses every file the full
// read does, with the same error, and agrees on every field it keeps.
TEST(LocalCacheRead, SummaryReadsAsTheFullRecordDoes) {
  const auto expectSame = [](const std::string& text) {
    const auto full = json::decodeDocument<LocalCache>(text);
    const auto summary = json::decodeDocument<CacheSummary>(text);
    ASSERT_EQ(summary.has_value(), full.has_value()) << text;
    if (!full) {
      EXPECT_EQ(summary.error().message, full.error().message) << text;
      return;
    }
    EXPECT_EQ(summary->lastScanTime, full->lastScanTime);
    EXPECT_EQ(summary->lastCheckIn, full->lastCheckIn);
    EXPECT_EQ(summary->agentId, full->agentId);
    EXPECT_EQ(summary->serverUrl, full->serverUrl);
    EXPECT_EQ(summary->updateCount, full->updateCount);
    EXPECT_EQ(summary->agentStatus, full->agentStatus);
    ASSERT_EQ(summary->updates.has_value(), full->updates.has_value()) << text;
    if (full->updates) {
      EXPECT_EQ(summary->updates->size, full->updates->size());
    }
  };
  // Errors inside later updates name their place in the list.
  LocalCache three;
  three.updates.emplace();
  for (int i = 0; i < 3; ++i) {
    model::UpdateReportItem item{
        .packageType = "dnf",
        .packageName = "pkg" + std::to_string(i),
        .cveList = std::vector<std::string>{"CVE-2024-" + std::to_string(i)},
        .sizeBytes = 100 + i};
    item.metadata.emplace().emplace("architecture", "noarch");
    three.updates->push_back(std::move(item));
  }
  const std::string threeText = json::encode(three, json::Style::indented).value();
  std::vector<std::string> texts = {threeText};
  // A value of the wrong kind in the last update, of each kind of member.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\"size_bytes\": 102", "\"size_bytes\": 1.5"},
           {"\"pkg2\"", "2"},
           {"\"CVE-2024-2\"", "{}"},
           {"\"architecture\": \"noarch\"\n      }\n    }\n  ]",
            "\"architecture\": \"noarch\"\n      }\n    }, 7\n  ]"}}) {
    const size_t at = threeText.rfind(from);
    ASSERT_NE(at, std::string::npos) << from;
    texts.push_back(std::string(threeText).replace(at, from.size(), to));
  }
  for (const char* folder : {"fuzz/corpus/state_files", "fuzz/corpus/cache_views"}) {
    for (const auto& [name, text] : halvane::testing::jsonFilesIn(folder))
      texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (const std::string& variant :
         halvane::testing::damagedVariants(text, kJsonReplacements, 2000)) {
      expectSame(variant);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace halvane::cache
