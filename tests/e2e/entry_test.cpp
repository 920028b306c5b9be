// The program's start: flags, configuration loading and the choice of mode,
// seen from outside.
#include <algorithm>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace halvane {
namespace {

using testing::AgentSandbox;

constexpr const char* kRegistered =
    R"({"server_url":"http://127.0.0.1:1","agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
    R"("token":"t","refresh_token":"r","check_in_interval":300})";

TEST(Entry, HelpPrintsTheUsageAndExitsZero) {
  AgentSandbox box;
  for (const char* flag : {"-h", "-help", "--help"}) {
    const auto run = box.run({flag});
    ASSERT_TRUE(run.exited) << flag;
    EXPECT_EQ(run.exitStatus, 0) << flag;
    for (const char* text : {"-register", "Register agent with server", "-scan",
                             "Scan for updates and display locally", "-status", "Show agent status",
                             "-list-updates", "List detailed update information", "-server string",
                             "Server URL (default \"http://localhost:8080\")", "-export string",
                             "Export format: json, csv", "-version", "Print the version and exit",
                             "-color string", "(default \"auto\")"}) {
      EXPECT_NE(run.err.find(text), std::string::npos) << flag << " lacks " << text << "\n"
                                                       << run.err;
    }
  }
}

TEST(Entry, VersionPrintsTheVersionBeforeAnythingElse) {
  AgentSandbox box;
  // A configuration that does not parse: -version never reads it.
  box.writeEtcFile("ostrelle/config.json", "{broken");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-version"}, {"--version"}, {"-scan", "-version"}}) {
    const auto run = box.run(args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0) << args[0];
    EXPECT_EQ(run.out, "halvane-agent 0.1.14\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(Entry, AUserWithoutRootGetsOneClearErrorSayingHow) {
  constexpr uid_t kNobody = 65534;
  const std::string agent = HALVANE_AGENT_BINARY;
  const struct {
    std::vector<std::string> args;
    bool configExists;
    std::string message;  // after the time prefix
  } cases[] = {
      {{"-status"},
       true,
       agent +
           " -status needs root to read /etc/ostrelle and /var/lib/ostrelle (failed to read "
           "config: open /etc/ostrelle/config.json: Permission denied); run it as: sudo " +
           agent + " -status\n"},
      {{"-scan", "-export", "json"},
       true,
       agent + " -scan -export json needs root to read /etc/ostrelle and /var/lib/ostrelle"},
      {{"-register", "-server", "http://my server"},
       false,
       agent +
           " -register -server 'http://my server' needs root to keep the agent's identity in "
           "/etc/ostrelle (failed to create config directory: mkdir /etc/ostrelle: Permission "
           "denied); run it as: sudo " +
           agent + " -register -server 'http://my server'\n"},
      {{},
       true,
       agent +
           " needs root to keep its identity in /etc/ostrelle and run package tools (failed "
           "to read config: open /etc/ostrelle/config.json: Permission denied); run it as the "
           "service (systemctl start halvane-agent) or: sudo " +
           agent + "\n"},
  };
  for (const auto& c : cases) {
    AgentSandbox box;
    if (c.configExists) box.writeEtcFile("ostrelle/config.json", kRegistered);
    box.runAsUser(kNobody);
    const auto run = box.run(c.args);
    ASSERT_TRUE(run.exited) << c.message;
    EXPECT_EQ(run.exitStatus, 1) << c.message;
    EXPECT_EQ(run.out, "");
    ASSERT_GT(run.err.size(), 20u) << run.err;
    EXPECT_EQ(run.err.substr(20).rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }

  // A cache only root may read: -status and -list-updates say the same.
  AgentSandbox box;
  box.writeEtcFile("ostrelle/README", "", 0644);  // the directory, without a configuration
  box.writeVarLibFile("ostrelle/last_scan.json", "{}");
  box.runAsUser(kNobody);
  for (const char* mode : {"-status", "-list-updates"}) {
    const auto run = box.run({mode});
    EXPECT_EQ(run.exitStatus, 1) << mode;
    EXPECT_NE(
        run.err.find(std::string(" ") + mode +
                     " needs root to read /etc/ostrelle and /var/lib/ostrelle (failed to "
                     "load cache: failed to read cache file: open "
                     "/var/lib/ostrelle/last_scan.json: Permission denied); run it as: sudo "),
        std::string::npos)
        << run.err;
  }
  // What needs no file works for anyone.
  EXPECT_EQ(box.run({"-version"}).exitStatus, 0);
  EXPECT_EQ(box.run({"-h"}).exitStatus, 0);
}

TEST(Entry, TheEnvironmentSuppliesTheDefaultServer) {
  AgentSandbox box;
  const auto set = box.run({"-h"}, {{"HALVANE_SERVER_URL", "https://updates.example/"}});
  EXPECT_NE(set.err.find("(default \"https://updates.example/\")"), std::string::npos) << set.err;
  const auto empty = box.run({"-h"}, {{"HALVANE_SERVER_URL", ""}});
  EXPECT_NE(empty.err.find("(default \"http://localhost:8080\")"), std::string::npos) << empty.err;
}

TEST(Entry, ABadCommandLineExitsTwoWithTheErrorAndUsage) {
  AgentSandbox box;
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-scan=maybe"}, "invalid boolean value \"maybe\" for -scan: parse error"},
      {{"-server"}, "flag needs an argument: -server"},
  };
  for (const auto& c : cases) {
    const auto run = box.run(c.args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 2) << c.error;
    EXPECT_EQ(run.err.rfind(std::string(c.error) + "\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Usage of "), std::string::npos) << run.err;
  }
}

TEST(Entry, UnregisteredStartIsRefusedAndCreatesOnlyTheDirectory) {
  AgentSandbox box;
  // -server without -register changes nothing.
  const auto run = box.run({"-server", "http://example.invalid"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(std::regex_search(
      run.err,
      std::regex(
          R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Agent not registered\. Run with -register flag first\.\n$)")))
      << run.err;
  EXPECT_TRUE(std::filesystem::is_directory(box.etcPath("ostrelle")));
  EXPECT_TRUE(std::filesystem::is_empty(box.etcPath("ostrelle")));
}

TEST(Entry, HalfRegisteredConfigurationsAreNotRegistered) {
  for (const char* config :
       {R"({"agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","token":""})",
        R"({"agent_id":"00000000-0000-0000-0000-000000000000","token":"t"})"}) {
    AgentSandbox box;
    box.writeEtcFile("ostrelle/config.json", config);
    const auto run = box.run({});
    EXPECT_EQ(run.exitStatus, 1) << config;
    EXPECT_NE(run.err.find("Agent not registered. Run with -register flag first."),
              std::string::npos)
        << run.err;
  }
}

TEST(Entry, AnUnreadableConfigurationIsFatalInEveryMode) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-status"}, {"-scan"}, {"-list-updates"}}) {
    AgentSandbox box;
    box.writeEtcFile("ostrelle/config.json", R"({"check_in_interval":"soon"})");
    const auto run = box.run(args);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(" Failed to load configuration:failed to parse config: cannot read "
                           "\"check_in_interval\": expected an integer, found a string\n"),
              std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace halvane
