#include "config/config.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/json_differential.h"
#include "support/temp_dir.h"

namespace halvane::config {
namespace {

namespace fs = std::filesystem;
using halvane::testing::TempDir;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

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

Config registered() {
  Config c;
  c.ServerURL = "http://localhost:8080/";
  c.AgentID = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
  c.Token = "tok<&>";
  c.RefreshToken = "refresh";
  c.CheckInInterval = 300;
  c.RapidPollingEnabled = true;
  c.RapidPollingUntil = Timestamp::fromUnix(1740824130, 250000000, 3600);
  return c;
}

TEST(Config, MissingFileLoadsTheZeroRecordAndCreatesOnlyTheDirectory) {
  TempDir dir;
  const std::string path = dir.path() + "/etc/ostrelle/config.json";
  const auto cfg = Config::Load(path);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
  EXPECT_FALSE(cfg->IsRegistered());
  EXPECT_TRUE(cfg->AgentID.isNil());
  EXPECT_TRUE(fs::is_directory(dir.path() + "/etc/ostrelle"));
  EXPECT_FALSE(fs::exists(path));
}

TEST(Config, SavesTheExactFileFormat) {
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  ASSERT_TRUE(Config{}.Save(path).has_value());
  EXPECT_EQ(readAll(path), kZeroFile);

  ASSERT_TRUE(registered().Save(path).has_value());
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
  ASSERT_TRUE(saved.Save(path).has_value());
  const Config loaded = Config::Load(path).value();
  EXPECT_EQ(loaded.ServerURL, saved.ServerURL);
  EXPECT_EQ(loaded.AgentID, saved.AgentID);
  EXPECT_EQ(loaded.Token, saved.Token);
  EXPECT_EQ(loaded.RefreshToken, saved.RefreshToken);
  EXPECT_EQ(loaded.CheckInInterval, 300);
  EXPECT_TRUE(loaded.RapidPollingEnabled);
  EXPECT_EQ(loaded.RapidPollingUntil, saved.RapidPollingUntil);
  EXPECT_TRUE(loaded.IsRegistered());
}

TEST(Config, ReadingRules) {
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  writeAll(path, R"({"SERVER_URL":"http://a","Agent_Id":"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}",)"
                 R"("token":"t","unknown":[1,2],"rapid_polling_until":null,"token":"t2"})");
  const Config c = Config::Load(path).value();
  EXPECT_EQ(c.ServerURL, "http://a");
  EXPECT_EQ(c.AgentID.toString(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(c.Token, "t2");
  EXPECT_EQ(c.CheckInInterval, 0);
  EXPECT_TRUE(c.RapidPollingUntil.isZero());

  // The next save writes the keys in lower case and drops the unknown member.
  ASSERT_TRUE(c.Save(path).has_value());
  const std::string rewritten = readAll(path);
  EXPECT_NE(rewritten.find("\"server_url\": \"http://a\""), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.find("unknown"), std::string::npos) << rewritten;
}

TEST(Config, BadFilesFailToLoad) {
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
    const auto r = Config::Load(path);
    ASSERT_FALSE(r.has_value()) << c.content;
    EXPECT_EQ(r.error().message.rfind(c.errorStart, 0), 0u)
        << c.content << " gave: " << r.error().message;
  }
}

TEST(Config, RegisteredNeedsBothIdentifierAndToken) {
  Config c = registered();
  EXPECT_TRUE(c.IsRegistered());
  c.Token.clear();
  EXPECT_FALSE(c.IsRegistered());
  c = registered();
  c.AgentID = Uuid{};
  EXPECT_FALSE(c.IsRegistered());
}

TEST(Config, NewFileIsPrivateAndAnExistingFileKeepsItsMode) {
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  const mode_t oldMask = ::umask(0);
  ASSERT_TRUE(registered().Save(path).has_value());
  EXPECT_EQ(modeOf(path), 0600u);
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(Config{}.Save(path).has_value());
  EXPECT_EQ(modeOf(path), 0640u);
  ::umask(oldMask);
}

TEST(Config, AFailedSaveLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir.path() + "/config.json";
  ASSERT_TRUE(registered().Save(path).has_value());
  const std::string before = readAll(path);

  // A time stamp that cannot be written fails before the file is touched.
  Config bad = registered();
  bad.RapidPollingUntil = Timestamp::fromCivil({.year = 12000}, 0);
  const auto marshal = bad.Save(path);
  ASSERT_FALSE(marshal.has_value());
  EXPECT_EQ(marshal.error().message, "failed to marshal config: year outside of range [0,9999]");
  EXPECT_EQ(readAll(path), before);

  // A directory that cannot take the temporary file fails the write and
  // leaves the old content in place, with no stray files beside it.
  if (::geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0500);
    const auto write = Config{}.Save(path);
    ::chmod(dir.path().c_str(), 0700);
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().message.rfind("failed to write config: ", 0), 0u);
  } else {
    const std::string asDirectory = dir.path() + "/taken";
    fs::create_directory(asDirectory);
    const auto write = Config{}.Save(asDirectory);
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().message.rfind("failed to write config: ", 0), 0u);
  }
  EXPECT_EQ(readAll(path), before);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename() != "taken") ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(Config, UnreadableDirectoryFailsToLoad) {
  TempDir dir;
  // A file where the directory should be cannot be made into one.
  writeAll(dir.path() + "/etc", "");
  const auto r = Config::Load(dir.path() + "/etc/ostrelle/config.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message.rfind("failed to create config directory: mkdir ", 0), 0u)
      << r.error().message;

  fs::create_directories(dir.path() + "/cfg/config.json");  // a directory in place of the file
  const auto read = Config::Load(dir.path() + "/cfg/config.json");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message.rfind("failed to read config: ", 0), 0u) << read.error().message;
}

// The configuration files of the fuzz corpus, whole and damaged, read as they
// were read before records were filled straight from the parser.
TEST(Config, FilesReadAsTheTreeReaderReadThem) {
  for (const auto& [name, text] : halvane::testing::jsonFilesIn("fuzz/corpus/state_files"))
    halvane::testing::expectSameReadingOfVariants<Config>(text, name, 2000);
}

}  // namespace
}  // namespace halvane::config
