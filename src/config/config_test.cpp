#include "config/config.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace halvane::config {
namespace {

namespace fs = std::filesystem;
using halvane::testing::TempDir;

// Reads in binary, so the bytes compare exactly. A file that cannot be opened gives an empty
// string, which then shows up as a content mismatch.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& content) {
  // The temporary stream is destroyed at the end of the statement, so the content is flushed and
  // closed before the caller loads the file.
  std::ofstream(path, std::ios::binary) << content;
}

mode_t modeOf(const std::string& path) {
  // Zeroed first, so a failed stat gives mode 0, which equals none of the modes the tests expect.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type and keeps the permission bits along with set-user-ID, set-group-ID and
  // sticky.
  return st.st_mode & 07777;
}

// What a default Config saves as: each key is written even when its value is empty, and no line
// feed follows the closing brace. The zero time stamp appears as the first moment of year 1.
constexpr const char* kZeroFile =
    "{\n"
    "  \"server_url\": \"\",\n"
    "  \"agent_id\": \"00000000-0000-0000-0000-000000000000\",\n"
    "  \"token\": \"\",\n"
    "  \"refresh_token\": \"\",\n"
    "  \"check_in_interval\": 0,\n"
    "  \"rapid_polling_enabled\": false,\n"
    "  \"rapid_polling_until\": \"0001-01-01T00:00:00Z\"\n"
    "}";

// A record in which each field differs from its default, so a field lost in saving or loading
// shows up in a comparison.
Config registered() {
  Config c;
  c.serverUrl = "http://localhost:8080/";
  c.agentId = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
  c.token = "tok<&>";
  c.refreshToken = "refresh";
  c.checkInInterval = 300;
  c.rapidPollingEnabled = true;
  // 1740824130 is 2025-03-01 10:15:30 UTC. With the quarter second and the offset of 3600 seconds
  // it is written as 11:15:30.25+01:00.
  c.rapidPollingUntil = Timestamp::fromUnix(1740824130, 250000000, 3600);
  return c;
}

// Starts two directory levels short, so load has to make both. The file itself is left to the
// first save.
TEST(Config, MissingFileLoadsTheZeroRecordAndCreatesOnlyTheDirectory) {
  TempDir dir;
  const std::string path = dir.path() + "/etc/ostrelle/config.json";
  const auto cfg = Config::load(path);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
  EXPECT_FALSE(cfg->isRegistered());
  EXPECT_TRUE(cfg->agentId.isNil());
  EXPECT_TRUE(fs::is_directory(dir.path() + "/etc/ostrelle"));
  EXPECT_FALSE(fs::exists(path));
}

TEST(Config, SavesTheExactFileFormat) {
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  ASSERT_TRUE(Config{}.save(path).has_value());
  EXPECT_EQ(readAll(path), kZeroFile);

  // Goes over the zero record just written, so this also covers replacing an existing file.
  ASSERT_TRUE(registered().save(path).has_value());
  EXPECT_EQ(readAll(path),
            "{\n"
            "  \"server_url\": \"http://localhost:8080/\",\n"
            "  \"agent_id\": \"6ba7b810-9dad-11d1-80b4-00c04fd430c8\",\n"
            "  \"token\": \"tok\\u003c\\u0026\\u003e\",\n"
            "  \"refresh_token\": \"refresh\",\n"
            "  \"check_in_interval\": 300,\n"
            "  \"rapid_polling_enabled\": true,\n"
            "  \"rapid_polling_until\": \"2025-03-01T11:15:30.25+01:00\"\n"
            "}");
}

TEST(Config, RoundTripsEveryMember) {
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  const Config saved = registered();
  ASSERT_TRUE(saved.save(path).has_value());
  const Config loaded = Config::load(path).value();
  EXPECT_EQ(loaded.serverUrl, saved.serverUrl);
  EXPECT_EQ(loaded.agentId, saved.agentId);
  EXPECT_EQ(loaded.token, saved.token);
  EXPECT_EQ(loaded.refreshToken, saved.refreshToken);
  EXPECT_EQ(loaded.checkInInterval, 300);
  EXPECT_TRUE(loaded.rapidPollingEnabled);
  EXPECT_EQ(loaded.rapidPollingUntil, saved.rapidPollingUntil);
  EXPECT_TRUE(loaded.isRegistered());
}

// Keys match in any case, a UUID may stand in braces with upper-case digits, an unknown member is
// skipped, and null leaves the time stamp zero. Of two equal keys the later wins, so the token
// ends as t2.
TEST(Config, ReadingRules) {
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  writeAll(path, R"({"SERVER_URL":"http://a","Agent_Id":"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}",)"
                 R"("token":"t","unknown":[1,2],"rapid_polling_until":null,"token":"t2"})");
  const Config c = Config::load(path).value();
  EXPECT_EQ(c.serverUrl, "http://a");
  EXPECT_EQ(c.agentId.toString(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(c.token, "t2");
  // The text has no check_in_interval, so the field keeps its default.
  EXPECT_EQ(c.checkInInterval, 0);
  EXPECT_TRUE(c.rapidPollingUntil.isZero());

  // The next save writes the keys in lower case and drops the unknown member.
  ASSERT_TRUE(c.save(path).has_value());
  const std::string rewritten = readAll(path);
  EXPECT_NE(rewritten.find("\"server_url\": \"http://a\""), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.find("unknown"), std::string::npos) << rewritten;
}

// An interval is held within a week either way, so that no sum with the
// loop's jitter can overflow; every other value is kept.
TEST(Config, TheIntervalIsHeldWithinAWeek) {
  // The stored value is text because it is spliced into the JSON as it stands. The first two rows
  // are the limits of int64_t. 604800 is 7 * 24 * 3600, the largest value kept, and 604801 is the
  // first one cut. -5 shows that negative values inside the range are not raised to 0.
  const struct {
    const char* stored;
    int64_t loaded;
  } cases[] = {{"9223372036854775807", 604800},
               {"-9223372036854775808", -604800},
               {"604801", 604800},
               {"604800", 604800},
               {"300", 300},
               {"0", 0},
               {"-5", -5}};
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  for (const auto& c : cases) {
    writeAll(path, std::string(R"({"check_in_interval":)") + c.stored + "}");
    EXPECT_EQ(Config::load(path).value().checkInInterval, c.loaded) << c.stored;
  }
}

TEST(Config, BadFilesFailToLoad) {
  // An empty or blank file is an error, unlike a missing one. 6e1 equals 60 but is refused for its
  // form, and a second document after the first is refused too. Syntax errors stop the parse as a
  // whole, while a value of the wrong kind is reported with the key it belongs to.
  const struct {
    const char* content;
    const char* errorStart;
  } cases[] = {
      {"", "failed to parse config: parse error"},
      {"  \n\t", "failed to parse config: parse error"},
      {"{\"server_url\": \"a\"", "failed to parse config: parse error"},
      {R"({"agent_id":""})",
       "failed to parse config: cannot read \"agent_id\": invalid UUID length: 0"},
      {R"({"agent_id":"not-a-uuid"})", "failed to parse config: cannot read \"agent_id\""},
      {R"({"check_in_interval":60.5})",
       "failed to parse config: cannot read \"check_in_interval\": expected an integer"},
      {R"({"check_in_interval":6e1})",
       "failed to parse config: cannot read \"check_in_interval\": expected an integer"},
      {R"({"check_in_interval":"300"})",
       "failed to parse config: cannot read \"check_in_interval\": expected an integer"},
      {R"({"rapid_polling_until":"tomorrow"})",
       "failed to parse config: cannot read \"rapid_polling_until\": parsing time"},
      {R"({"rapid_polling_enabled":"yes"})",
       "failed to parse config: cannot read \"rapid_polling_enabled\": expected a boolean"},
      {R"({} {})", "failed to parse config: parse error"},
  };
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  for (const auto& c : cases) {
    writeAll(path, c.content);
    const auto r = Config::load(path);
    // The error may be read only when the load failed, so the test stops here if it succeeded.
    ASSERT_FALSE(r.has_value()) << c.content;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(r.error().message.rfind(c.errorStart, 0), 0u)
        << c.content << " gave: " << r.error().message;
  }
}

// Takes one half away at a time from a complete record, so each condition is seen to matter alone.
TEST(Config, RegisteredNeedsBothIdentifierAndToken) {
  Config c = registered();
  EXPECT_TRUE(c.isRegistered());
  c.token.clear();
  EXPECT_FALSE(c.isRegistered());
  c = registered();
  c.agentId = Uuid{};
  EXPECT_FALSE(c.isRegistered());
}

// The file holds the tokens: whatever mode it had, no one but its owner can
// read it after a save; bits the owner had beyond 0600 are dropped too.
TEST(Config, SavedFileIsNeverReadableByOthers) {
  // The mode after a save is the old mode masked with 0600: 0755 & 0600 gives 0600, while 0400 &
  // 0600 stays 0400, so the mask never adds a bit.
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{0644, 0600}, {0666, 0600}, {0640, 0600}, {0755, 0600}, {0600, 0600}, {0400, 0400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // A new directory for each row makes the first save create the file; only the second save
    // meets a file with the row's mode.
    TempDir dir;
    const std::string path = dir.path() + "/config.json";
    ASSERT_TRUE(registered().save(path).has_value());
    EXPECT_EQ(modeOf(path), 0600u) << "a new file";
    ::chmod(path.c_str(), c.before);
    // Has to succeed for mode 0400 as well, although the owner may not write to that file: it is
    // replaced, not opened for writing.
    const auto saved = Config{}.save(path);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(modeOf(path), c.after);
  }
}

// A link planted where the file goes is replaced by the file, never written
// through: the file it named keeps its content and mode.
TEST(Config, SaveReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  TempDir dir;
  const std::string victim = dir.write("victim", "root's own file", 0644);
  const std::string path = dir.path() + "/config.json";
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);

  ASSERT_TRUE(registered().save(path).has_value());

  EXPECT_FALSE(fs::is_symlink(path));
  // The mode is that of a new file; the 0644 of the link's target is not carried over.
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(Config::load(path).value().token, registered().token);
  EXPECT_EQ(readAll(victim), "root's own file");
  EXPECT_EQ(modeOf(victim), 0644u);
}

// As root, the configuration is neither read nor written where someone else
// could change it; the error names the directory at fault.
TEST(Config, AsRootRefusesADirectoryOthersCanWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule applies to root";
  TempDir dir;
  const std::string etc = dir.makeDir("etc/ostrelle");
  const std::string path = etc + "/config.json";
  // Saved while the directory is still acceptable, which gives the bytes that the refused save
  // below must leave unchanged.
  ASSERT_TRUE(registered().save(path).has_value());
  const std::string before = readAll(path);

  ASSERT_EQ(::chmod(etc.c_str(), 0777), 0);
  // Load and save wrap the same message from the location check, so the two errors differ only in
  // their prefix.
  const std::string loose =
      path + ": directory " + etc + " is writable by group or others (mode 0777)";
  const auto load = Config::load(path);
  ASSERT_FALSE(load.has_value());
  EXPECT_EQ(load.error().message, "failed to read config: " + loose);
  const auto save = registered().save(path);
  ASSERT_FALSE(save.has_value());
  EXPECT_EQ(save.error().message, "failed to write config: " + loose);
  EXPECT_EQ(readAll(path), before);

  // A directory of another user's than the file's owner.
  ASSERT_EQ(::chmod(etc.c_str(), 0755), 0);
  // The file still belongs to root here, so user 4242 is neither root nor the file's owner and the
  // directory is refused.
  ASSERT_EQ(::chown(etc.c_str(), 4242, 4242), 0);
  const auto foreign = Config::load(path);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().message,
            "failed to read config: " + path + ": directory " + etc +
                " belongs to uid 4242, not to root or to the file's owner");
  // ...which the file's owning service user may hold.
  ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
  // With the file handed to 4242 too, the directory's owner matches the file's, and both reading
  // and writing go through again.
  const auto owned = Config::load(path);
  EXPECT_TRUE(owned.has_value()) << owned.error().message;
  const auto saved = registered().save(path);
  EXPECT_TRUE(saved.has_value()) << saved.error().message;
}

TEST(Config, AFailedSaveLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  ASSERT_TRUE(registered().save(path).has_value());
  const std::string before = readAll(path);

  // A time stamp that cannot be written fails before the file is touched.
  Config bad = registered();
  // Only years 0 to 9999 can be written, so year 12000 makes the encoding fail, and save returns
  // before it checks or opens the path.
  bad.rapidPollingUntil = Timestamp::fromCivil({.year = 12000}, 0);
  const auto marshal = bad.save(path);
  ASSERT_FALSE(marshal.has_value());
  EXPECT_EQ(marshal.error().message, "failed to marshal config: year outside of range [0,9999]");
  EXPECT_EQ(readAll(path), before);

  // A directory that cannot take the temporary file fails the write and
  // leaves the old content in place, with no stray files beside it.
  if (::geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0500);
    // Without write permission no new entry can be made in the directory. The mode is put back
    // before the assertions, so a failing one does not leave the directory locked.
    const auto write = Config{}.save(path);
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().message.rfind("failed to write config: ", 0), 0u);
  } else {
    // Root is not stopped by permission bits, so the write is made to fail by a directory that
    // already has the target's name.
    const std::string asDirectory = dir.path() + "/taken";
    fs::create_directory(asDirectory);
    const auto write = Config{}.save(asDirectory);
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().message.rfind("failed to write config: ", 0), 0u);
  }
  EXPECT_EQ(readAll(path), before);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    // Leaves config.json as the one entry expected; a temporary file left behind would raise the
    // count to 2.
    if (e.path().filename() != "taken") ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(Config, UnreadableDirectoryFailsToLoad) {
  TempDir dir;
  // A file where the directory should be cannot be made into one.
  writeAll(dir.path() + "/etc", "");
  const auto r = Config::load(dir.path() + "/etc/ostrelle/config.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message.rfind("failed to create config directory: mkdir ", 0), 0u)
      << r.error().message;

  // The parent exists this time, so the directory step passes and the failure carries the prefix
  // shared by the location check and the read.
  fs::create_directories(dir.path() + "/cfg/config.json");  // a directory in place of the file
  const auto read = Config::load(dir.path() + "/cfg/config.json");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message.rfind("failed to read config: ", 0), 0u) << read.error().message;
}

// The running agent writes back its own change and nothing else: what
// another writer put into the file stays, and a file that holds another
// registration now is left alone.
TEST(Config, SaveChangeWritesOnlyItsOwnChangeIntoTheFileAsItIsNow) {
  // The running agent's record: rapid polling on, a renewed token.
  Config mine = registered();
  mine.token = "renewed";
  // The file as another writer left it, with the same registration.
  Config theirs = registered();
  theirs.checkInInterval = 60;
  theirs.rapidPollingEnabled = false;
  theirs.rapidPollingUntil = Timestamp{};
  theirs.token = "theirs";
  Config otherAgent = theirs;
  otherAgent.agentId = Uuid::parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee").value();
  Config otherServer = theirs;
  otherServer.serverUrl = "https://admin:pw@b.example";
  Config registeredAgain = theirs;  // the same identifier, given out once more
  registeredAgain.refreshToken = "refresh-2";

  struct Case {
    const char* name;
    std::optional<Config> file;  // none: no file
    Config::Change change;
    std::optional<Config> expected;  // none: refused, the file as it was
    std::string error;
  };
  Config mergedPolling = theirs;
  mergedPolling.rapidPollingEnabled = true;
  mergedPolling.rapidPollingUntil = mine.rapidPollingUntil;
  Config mergedToken = theirs;
  mergedToken.token = "renewed";
  const std::string refused = " holds another registration now (agent ";
  const Case cases[] = {
      {"no file: the whole record", std::nullopt, Config::Change::rapidPolling, mine, ""},
      {"rapid polling", theirs, Config::Change::rapidPolling, mergedPolling, ""},
      {"renewed token", theirs, Config::Change::token, mergedToken, ""},
      {"another agent", otherAgent, Config::Change::rapidPolling, std::nullopt,
       refused + "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee at http://localhost:8080/)"},
      {"another server", otherServer, Config::Change::token, std::nullopt,
       refused + "6ba7b810-9dad-11d1-80b4-00c04fd430c8 at https://admin:***@b.example)"},
      {"registered again", registeredAgain, Config::Change::token, std::nullopt,
       refused + "6ba7b810-9dad-11d1-80b4-00c04fd430c8 at http://localhost:8080/)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("config.json");
    if (c.file) {
      ASSERT_TRUE(c.file->save(path));
    }
    const std::string before = readAll(path);

    const Status saved = mine.saveChange(path, c.change);
    EXPECT_EQ(config::otherRegistrationIn(path, mine).has_value(), !c.expected.has_value());
    if (!c.expected) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message, "failed to write config: " + path + c.error);
      EXPECT_EQ(readAll(path), before);
      EXPECT_EQ(config::otherRegistrationIn(path, mine)->agentId, c.file->agentId);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().message;
    TempDir expectedDir;
    ASSERT_TRUE(c.expected->save(expectedDir.file("config.json")));
    EXPECT_EQ(readAll(path), readAll(expectedDir.file("config.json")));
  }

  // A file that does not parse is neither overwritten nor taken for another
  // registration.
  TempDir dir;
  const std::string path = dir.file("config.json");
  writeAll(path, "{broken");
  const Status saved = mine.saveChange(path, Config::Change::rapidPolling);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message.rfind("failed to parse config: ", 0), 0u)
      << saved.error().message;
  EXPECT_EQ(readAll(path), "{broken");
  EXPECT_FALSE(config::otherRegistrationIn(path, mine).has_value());
  // Nor does it make a missing directory, as load() would.
  EXPECT_FALSE(mine.saveChange(dir.file("missing/config.json"), Config::Change::token));
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

// The file is looked at before every check-in; once read and found to hold
// the agent's own registration it is read again only when it has changed.
// Every change that matters must still be seen: the cases below change the
// file, or what its reading depends on, after one look, wait until the
// change is a second old (so that the file's times alone could not tell),
// and look again.
TEST(Config, ARegistrationSeenIsReadAgainOnceAnythingChanges) {
  const Config mine = registered();
  Config again = mine;
  again.refreshToken = "refresN";  // registered again: as long as the old one
  Config otherAgent = mine;
  otherAgent.agentId = Uuid::parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee").value();
  const auto bytesOf = [](const Config& config) {
    TempDir scratch;
    EXPECT_TRUE(config.save(scratch.file("config.json")));
    return readAll(scratch.file("config.json"));
  };
  struct Case {
    std::string name;
    Config inFile;  // at the first look
    std::function<void(const std::string& path)> change;
    Config own;  // at the second look
    bool otherAfter;
    bool asRootOnly = false;
  };
  const Case cases[] = {
      {"unchanged", mine, [](const std::string&) {}, mine, false},
      {"registered again", mine, [&](const std::string& path) { ASSERT_TRUE(again.save(path)); },
       mine, true},
      {"rewritten in place with as many bytes", mine,
       [&](const std::string& path) { writeAll(path, bytesOf(again)); }, mine, true},
      {"another registration of the agent's own", mine, [](const std::string&) {}, otherAgent,
       true},
      // Another registration that could not be trusted is not taken as seen.
      {"its directory made safe", again,
       [](const std::string& path) {
         ASSERT_EQ(::chmod(fs::path(path).parent_path().c_str(), 0755), 0);
       },
       mine, true, true},
  };
  struct Run {
    explicit Run(const Case& of) : c(of), path(dir.makeDir("etc") + "/config.json") {}
    const Case& c;
    TempDir dir;
    std::string path;
    RegistrationSeen seen;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const Case& c : cases) {
    if (c.asRootOnly && ::geteuid() != 0) continue;
    auto run = std::make_unique<Run>(c);
    ASSERT_TRUE(c.inFile.save(run->path));
    if (c.asRootOnly) {
      ASSERT_EQ(::chmod(run->dir.file("etc").c_str(), 0777), 0);
    }
    runs.push_back(std::move(run));
  }
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
  settle();
  for (const auto& run : runs) {
    SCOPED_TRACE(run->c.name);
    EXPECT_FALSE(otherRegistrationIn(run->path, mine, &run->seen).has_value());
    run->c.change(run->path);
  }
  settle();
  for (const auto& run : runs) {
    SCOPED_TRACE(run->c.name);
    EXPECT_EQ(otherRegistrationIn(run->path, run->c.own, &run->seen).has_value(),
              run->c.otherAfter);
    // The same answer as a plain read.
    EXPECT_EQ(otherRegistrationIn(run->path, run->c.own).has_value(), run->c.otherAfter);
  }
}

TEST(Config, CheckSavableSaysBeforehandWhatSaveWouldSay) {
  TempDir dir;
  dir.write("config.json", "{}", 0600);
  EXPECT_TRUE(Config::checkSavable(dir.file("config.json")));
  EXPECT_TRUE(Config::checkSavable(dir.file("new.json")));
  const std::string missing = dir.file("missing/config.json");
  const Status checked = Config::checkSavable(missing);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message,
            "failed to write config: open " + missing + ": no such file or directory");
  EXPECT_EQ(checked.error(), registered().save(missing).error());
  EXPECT_EQ(readAll(dir.file("config.json")), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace halvane::config
