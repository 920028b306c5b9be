// The configuration file under the faults that lose data elsewhere: the
// process killed in the middle of a save, and a disk without free space.
// The file must always hold one identity, whole.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config.h"
#include "platform/json/json.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

extern char** environ;

namespace halvane {
namespace {

using config::Config;
using std::chrono::seconds;
using testing::AgentSandbox;
using testing::Reply;
using testing::TempDir;
using testing::TestServer;

Config identity(const char* agentId, const char* token, const char* refreshToken,
                int64_t interval) {
  Config cfg;
  cfg.serverUrl = "https://updates.example.com";
  cfg.agentId = Uuid::parse(agentId).value();
  cfg.token = token;
  cfg.refreshToken = refreshToken;
  cfg.checkInInterval = interval;
  cfg.rapidPollingEnabled = interval < 300;
  cfg.rapidPollingUntil = Timestamp::fromUnix(1740824130, 250000000, 3600);
  return cfg;
}

std::string fileBytes(const Config& cfg) {
  return json::encode(cfg, json::Style::indented).value();
}

// Starts the saver and returns once it is about to save; -1 when it could
// not be started or ended before that.
pid_t startSaver(const std::string& target, const std::string& first, const std::string& second) {
  std::vector<std::string> args = {HALVANE_CONFIG_SAVER_BINARY, target, first, second};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char byte = 0;
  const bool started = spawned == 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (spawned == 0 && !started) ::waitpid(pid, nullptr, 0);
  return started ? pid : -1;
}

TEST(ConfigFaults, KilledAtRandomMomentsWhileSavingTheFileHoldsOneWholeIdentity) {
  TempDir dir;
  const Config first =
      identity("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "access-first", "refresh-first", 300);
  const Config second = identity("16fd2706-8baf-433b-82eb-8c7fada847da", "access-second-and-longer",
                                 "refresh-second-and-longer", 60);
  ASSERT_TRUE(first.save(dir.file("first.json")).has_value());
  ASSERT_TRUE(second.save(dir.file("second.json")).has_value());
  dir.makeDir("ostrelle");
  const std::string target = dir.file("ostrelle/config.json");
  ASSERT_TRUE(first.save(target).has_value());
  const std::string firstBytes = fileBytes(first);
  const std::string secondBytes = fileBytes(second);

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // A save here takes a few milliseconds, most of it in the flushes; the
  // kills fall inside and between the first few saves.
  std::uniform_int_distribution<int> delayMicroseconds(0, 15000);

  int heldFirst = 0;
  int heldSecond = 0;
  for (int round = 0; round < 300; ++round) {
    const pid_t saver = startSaver(target, dir.file("first.json"), dir.file("second.json"));
    ASSERT_GT(saver, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
    ::kill(saver, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(saver, &status, 0), saver);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the saver ended by itself in round " << round;

    const auto content = testing::readWholeFile(target);
    ASSERT_TRUE(content == firstBytes || content == secondBytes) << "round " << round << ":\n"
                                                                 << content.value_or("(no file)");
    const auto loaded = Config::load(target);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    ++(*content == firstBytes ? heldFirst : heldSecond);
  }
  // Both appear: the saves did happen between the kills.
  EXPECT_GT(heldFirst, 0);
  EXPECT_GT(heldSecond, 0);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A kill between creating the new file and renaming it leaves that file
  // behind; it is never read, only counted here.
  int leftOver = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("ostrelle")))
    leftOver += entry.path().filename().string().starts_with(".config.json.tmp-") ? 1 : 0;
  ::testing::Test::RecordProperty("left_over_temporary_files", leftOver);
  std::cout << "first " << heldFirst << ", second " << heldSecond << ", left-over temporary files "
            << leftOver << "\n";
}

// With no space left where the configuration lives, the renewed token and a
// heartbeat cannot be saved: the agent warns, goes on with the record in
// memory, and the file keeps the stored identity whole.
TEST(ConfigFaults, OnAFullDiskTheStoredIdentityStaysWholeAndTheAgentCarriesOn) {
  const std::string agentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const std::string commands = agentPath + "/commands";
  TestServer server;
  server.reply("POST", agentPath + "/system-info", Reply::code(200));
  server.reply("POST", agentPath + "/logs", Reply::code(200));
  server.replyOnce("GET", commands, Reply::json(401, R"({"error":"expired"})"));
  server.reply("POST", "/api/v1/agents/renew", Reply::json(200, R"({"token":"access-renewed"})"));
  server.replyOnce("GET", commands,
                   Reply::json(200, R"({"commands":[{"id":"h1","type":"enable_heartbeat",)"
                                    R"("params":{"duration_minutes":10}}]})"));
  server.reply("GET", commands, Reply::json(200, R"({"commands":[]})"));

  Config stored =
      identity("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "access-stored", "refresh-stored", 300);
  stored.serverUrl = server.url();
  stored.rapidPollingEnabled = false;
  stored.rapidPollingUntil = Timestamp();
  const std::string storedBytes = fileBytes(stored);

  AgentSandbox box;
  box.shortenSleeps(1000);
  box.writeEtcFile("ostrelle/config.json", storedBytes);
  box.fillEtcDirectory("ostrelle");
  auto agent = box.start({});
  ASSERT_TRUE(agent.waitForErr("[Heartbeat] Rapid polling enabled successfully", seconds(20)))
      << agent.err();
  // Passes go on at the rapid-polling pace.
  const size_t enabled = agent.err().find("[Heartbeat] Rapid polling enabled successfully");
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (agent.err().find("Check-in successful - no new commands", enabled) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  EXPECT_EQ(agent.readSeenFile("/etc/ostrelle/config.json"), storedBytes);
  EXPECT_EQ(agent.listSeenDirectory("/etc/ostrelle"),
            (std::vector<std::string>{".filler", "config.json"}))
      << "a failed save leaves nothing behind";
  ASSERT_TRUE(agent.running()) << agent.err();
  const auto outcome = agent.stop();
  EXPECT_TRUE(outcome.exited && outcome.exitStatus == 0) << outcome.err;

  const std::string& log = outcome.err;
  EXPECT_NE(
      log.find(" ⚠️  Warning: Failed to save renewed access token: failed to write config: "),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(" [Heartbeat] Warning: Failed to save config: failed to write config: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("no space left on device"), std::string::npos) << log;
  EXPECT_NE(log.find("Check-in successful - no new commands", enabled), std::string::npos) << log;
  // The renewed token, kept in memory, is the one in use.
  EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer access-renewed");
  for (const char* secret : {"access-stored", "refresh-stored", "access-renewed"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(outcome.out.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace halvane
