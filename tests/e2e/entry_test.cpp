// The program's start: flags, configuration loading and the choice of mode,
// seen from outside.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/test_server.h"

namespace halvane {
namespace {

using testing::AgentSandbox;
using testing::Reply;
using testing::TestServer;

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

// The log lines of a run without their date-time prefixes.
std::vector<std::string> messagesOf(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"))) << line;
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  return lines;
}

// The failure as the fatal messages have it, which scripts watch for, then
// a line saying what needs root and how to run it.
TEST(Entry, AUserWithoutRootGetsTheErrorThenHowToRunIt) {
  constexpr uid_t kNobody = 65534;
  const std::string agent = HALVANE_AGENT_BINARY;
  const std::string unreadable =
      "failed to read config: open /etc/ostrelle/config.json: permission denied";
  const std::string local = " needs root to read /etc/ostrelle and /var/lib/ostrelle; run it as: ";
  enum class Etc { config, directoryOnly, nothing };
  const struct {
    std::vector<std::string> args;
    Etc etc;
    std::vector<std::string> messages;
  } cases[] = {
      {{"-status"},
       Etc::config,
       {"Failed to load configuration:" + unreadable,
        agent + " -status" + local + "sudo " + agent + " -status"}},
      {{"-scan", "-export", "json"},
       Etc::config,
       {"Failed to load configuration:" + unreadable,
        agent + " -scan -export json" + local + "sudo " + agent + " -scan -export json"}},
      {{"-register", "-server", "http://my server"},
       Etc::nothing,
       {"Failed to load configuration:failed to create config directory: mkdir /etc/ostrelle: "
        "permission denied",
        agent +
            " -register -server 'http://my server' needs root to keep the agent's identity in "
            "/etc/ostrelle; run it as: sudo " +
            agent + " -register -server 'http://my server'"}},
      // The directory is there and readable, the file may not be written:
      // found out before the server hands out an identity.
      {{"-register", "-server", "SERVER"},
       Etc::directoryOnly,
       {"Registration failed:failed to write config: open /etc/ostrelle/config.json: "
        "permission denied",
        agent +
            " -register -server SERVER needs root to keep the agent's identity in "
            "/etc/ostrelle; run it as: sudo " +
            agent + " -register -server SERVER"}},
      {{},
       Etc::config,
       {"Failed to load configuration:" + unreadable,
        agent +
            " needs root to keep its identity in /etc/ostrelle and run package tools; run it "
            "as the service (systemctl start halvane-agent) or: sudo " +
            agent}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages.front());
    TestServer server;
    server.reply("POST", "/api/v1/agents/register",
                 Reply::json(200, R"({"agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
                                  R"("token":"t","refresh_token":"r"})"));
    std::vector<std::string> args = c.args;
    std::vector<std::string> messages = c.messages;
    for (std::string& arg : args)
      arg = arg == "SERVER" ? server.url() : arg;
    for (std::string& message : messages)
      message = std::regex_replace(message, std::regex("SERVER"), server.url());
    AgentSandbox box;
    if (c.etc == Etc::config) box.writeEtcFile("ostrelle/config.json", kRegistered);
    if (c.etc == Etc::directoryOnly) box.writeEtcFile("ostrelle/README", "", 0644);
    box.runAsUser(kNobody);
    const auto run = box.run(args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(messagesOf(run.err), messages) << run.err;
    EXPECT_EQ(server.requestCount(), 0u) << "the server heard of a registration";
  }

  // A cache only root may read: -status and -list-updates say the same.
  AgentSandbox box;
  box.writeEtcFile("ostrelle/README", "", 0644);  // the directory, without a configuration
  box.writeVarLibFile("ostrelle/last_scan.json", "{}");
  box.runAsUser(kNobody);
  const std::string cacheDenied =
      "failed to load cache: failed to read cache file: open /var/lib/ostrelle/last_scan.json: "
      "permission denied";
  for (const auto& [mode, label] : {std::pair{"-status", "Status command failed:"},
                                    std::pair{"-list-updates", "List updates failed:"}}) {
    const auto run = box.run({mode});
    EXPECT_EQ(run.exitStatus, 1) << mode;
    const std::string command = fmt::format("{} {}", agent, mode);
    EXPECT_EQ(messagesOf(run.err),
              (std::vector<std::string>{label + cacheDenied,
                                        fmt::format("{}{}sudo {}", command, local, command)}));
  }
  // What needs no file works for anyone.
  EXPECT_EQ(box.run({"-version"}).exitStatus, 0);
  EXPECT_EQ(box.run({"-h"}).exitStatus, 0);
}

// A word that is no flag nor a flag's value is a mistake, most likely a mode
// without its dash; it must not start the service loop as root.
TEST(Entry, AStrayArgumentIsAUsageErrorBeforeAnythingRuns) {
  TestServer server;
  server.reply("POST", "/api/v1/agents/register",
               Reply::json(200, R"({"agent_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
                                R"("token":"t","refresh_token":"r"})"));
  AgentSandbox box;
  box.writeEtcFile("ostrelle/config.json",
                   std::regex_replace(kRegistered, std::regex("http://127.0.0.1:1"), server.url()));
  const struct {
    std::vector<std::string> args;
    const char* word;
  } cases[] = {
      {{"status"}, "status"},
      {{"-register", "-server", server.url(), "now"}, "now"},
      {{"-scan", "-export", "json", "extra"}, "extra"},
      {{"--", "status"}, "status"},
      {{"-version", "-"}, "-"},
      {{"-scan", "false"}, "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const auto run = box.run(c.args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(std::string("unexpected argument: ") + c.word + "\nUsage of ", 0), 0u)
        << run.err;
  }
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(box.readVarLibFile("ostrelle/last_scan.json").has_value()) << "a scan ran";
  // A lone "--" with nothing after it is no argument.
  EXPECT_EQ(box.run({"-version", "--"}).exitStatus, 0);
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
