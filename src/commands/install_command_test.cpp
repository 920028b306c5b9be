#include "commands/install_command.h"

#include <gtest/gtest.h>

#include "platform/os/log.h"
#include "platform/os/terminal.h"
#include "reports/outbox.h"
#include "support/fixed_clock.h"
#include "support/stub_packages.h"
#include "support/stub_tools.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace halvane::commands {
namespace {

using halvane::testing::Call;
using halvane::testing::Reply;
using halvane::testing::StubTools;
using halvane::testing::TestServer;

const std::string kAgentPath = "/api/v1/agents/6ba7b810-9dad-11d1-80b4-00c04fd430c8";

class InstallCommandTest : public ::testing::Test {
 protected:
  InstallCommandTest() {
    cfg.agentId = Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
    server.reply("POST", kAgentPath + "/logs", Reply::code(200));
    stubs.addPassThroughSudo();
  }

  Status install(json::Object params) {
    return handleInstallUpdates(reportSender, cfg, "cmd-9", Params(std::move(params)));
  }

  // The tool calls after the pass-through sudo, without the sudo lines.
  std::vector<Call> toolCalls() const {
    std::vector<Call> out;
    for (const Call& c : stubs.calls()) {
      if (c.front() != "sudo" && c.front() != "dpkg-query" && c.front() != "rpm") out.push_back(c);
    }
    return out;
  }

  json::Value loggedEntry() const {
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return json::Value::parse(requests.back().body);
  }

  TestServer server;
  client::Client apiClient{server.url(), "tok"};
  reports::ReportSender reportSender{apiClient};
  config::Config cfg;
  StubTools stubs;
  // The package database the stub tools read and change.
  halvane::testing::StubPackages packages{stubs, {{"openssl", "3.0.1"}}};
  log::Capture logged;
  terminal::Capture audit;
};

TEST_F(InstallCommandTest, OnlyTheTypeUpgradesEverything) {
  stubs.add("apt-get", "echo \"ran $1\"");
  ASSERT_TRUE(install({{"package_type", "apt"}}).has_value());
  EXPECT_EQ(toolCalls(),
            (std::vector<Call>{{"apt-get", "update", "-o", "APT::Cmd::Pattern-Only=true"},
                               {"apt-get", "upgrade", "-y", "--no-remove", "-o",
                                "APT::Cmd::Pattern-Only=true", "-o", "DPkg::Lock::Timeout=300"}}));
  const json::Value entry = loggedEntry();
  EXPECT_EQ(entry["command_id"], "cmd-9");
  EXPECT_EQ(entry["action"], "upgrade");
  EXPECT_EQ(entry["result"], "success");
  EXPECT_EQ(entry["stdout"], "ran upgrade\n");
  EXPECT_EQ(entry["exit_code"], 0);
  EXPECT_NE(logged.messages().find("Upgrading all packages (type: apt)\n"), std::string::npos);
}

TEST_F(InstallCommandTest, ANameUpdatesThatPackageOnly) {
  stubs.add("apt-get", "echo done\n" + packages.installs("openssl", "3.0.2"));
  ASSERT_TRUE(install({{"package_type", "apt"}, {"package_name", "openssl"}}).has_value());
  EXPECT_EQ(toolCalls(), (std::vector<Call>{{"apt-get", "install", "--only-upgrade", "-y",
                                             "--no-remove", "-o", "APT::Cmd::Pattern-Only=true",
                                             "-o", "DPkg::Lock::Timeout=300", "openssl"}}));
  const json::Value entry = loggedEntry();
  EXPECT_EQ(entry["action"], "update");
  EXPECT_EQ(entry["stdout"], "done\n\nPackages installed: [openssl]");
  EXPECT_NE(logged.messages().find("  Packages installed: [openssl]\n"), std::string::npos);
}

// apt-get ends with 0 after "Skipping bar, it is not installed": the
// server hears of a failure, and why.
TEST_F(InstallCommandTest, APackageTheToolSkippedIsReportedFailed) {
  stubs.add("apt-get", "echo 'Skipping bar, it is not installed and only upgrades are requested.'");
  const Status result = install({{"package_type", "apt"}, {"package_name", "bar"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "installation failed: nothing installed: bar is not installed");
  const json::Value entry = loggedEntry();
  EXPECT_EQ(entry["action"], "update");
  EXPECT_EQ(entry["result"], "failed");
  EXPECT_EQ(entry["stdout"],
            "Skipping bar, it is not installed and only upgrades are requested.\n");
  EXPECT_EQ(entry["stderr"], "nothing installed: bar is not installed");
  EXPECT_EQ(entry["exit_code"], 0);
  EXPECT_EQ(logged.messages().find("Packages installed"), std::string::npos);
}

TEST_F(InstallCommandTest, OtherTextParametersAreInstalledTogether) {
  stubs.add("apt-get",
            "if [ \"$1\" = install ]; then\n" + packages.installsArguments("1.0") + "fi");
  ASSERT_TRUE(install({{"package_type", "apt"},
                       {"package_name", ""},
                       {"extra", "curl"},
                       {"also", "jq"},
                       {"count", 3},
                       {"list", json::Value::array({"x"})}})
                  .has_value());
  // Parameters are visited in key order.
  EXPECT_EQ(toolCalls(),
            (std::vector<Call>{
                {"apt-get", "update", "-o", "APT::Cmd::Pattern-Only=true"},
                {"apt-get", "install", "-y", "--no-remove", "-o", "APT::Cmd::Pattern-Only=true",
                 "-o", "DPkg::Lock::Timeout=300", "jq", "curl"}}));
  const json::Value entry = loggedEntry();
  EXPECT_EQ(entry["action"], "");
  EXPECT_EQ(entry["result"], "success");
  EXPECT_EQ(entry["stdout"], "\nPackages installed: [jq curl]");
}

TEST_F(InstallCommandTest, ValuesThatAreNotTextReadAsMissing) {
  stubs.add("dnf");
  ASSERT_TRUE(install({{"package_type", "dnf"}, {"package_name", 42}}).has_value());
  EXPECT_EQ(toolCalls(),
            (std::vector<Call>{{"dnf", "makecache", "--setopt=exit_on_lock=True"},
                               {"dnf", "upgrade", "-y", "--setopt=exit_on_lock=True"}}));
  stubs.add("apt-get");
  ASSERT_TRUE(
      install({{"package_type", "apt"}, {"names", json::Value::array({"a", "b"})}}).has_value());
  EXPECT_EQ(toolCalls().back(),
            (Call{"apt-get", "upgrade", "-y", "--no-remove", "-o", "APT::Cmd::Pattern-Only=true",
                  "-o", "DPkg::Lock::Timeout=300"}));
}

TEST_F(InstallCommandTest, AFailedInstallIsReportedAndReturned) {
  stubs.add("apt-get", "[ \"$1\" = update ] && exit 0; echo 'E: broken'; exit 100");
  const Status result = install({{"package_type", "apt"}, {"a", "curl"}, {"b", "jq"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "installation failed: exit status 100");
  const json::Value entry = loggedEntry();
  EXPECT_EQ(entry["action"], "install_multiple");
  EXPECT_EQ(entry["result"], "failed");
  EXPECT_EQ(entry["stdout"], "E: broken\n");
  EXPECT_EQ(entry["exit_code"], 100);
}

TEST_F(InstallCommandTest, RefusalsBeforeAnythingRuns) {
  const struct {
    json::Object params;
    std::string error;
    ErrorKind kind;
  } cases[] = {
      {{}, "package_type parameter is required", ErrorKind::invalidInput},
      {{{"package_type", 7}}, "package_type parameter is required", ErrorKind::invalidInput},
      {{{"package_type", "APT"}},
       "failed to create installer for package type APT: unsupported package type: APT",
       ErrorKind::invalidInput},
      {{{"package_type", "docker_image"}},
       "failed to create installer for package type docker_image: exec: \"docker\": executable "
       "file not found in $PATH",
       ErrorKind::notFound},
      {{{"package_type", "winget"}},
       "winget installer is not available on this system",
       ErrorKind::plain},
      {{{"package_type", "windows_update"}},
       "windows_update installer is not available on this system",
       ErrorKind::plain},
  };
  // No docker anywhere on PATH.
  halvane::testing::ScopedEnv path("PATH", stubs.dir());
  for (const auto& c : cases) {
    const Status result = install(c.params);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error(), (Error{c.error, c.kind}));
  }
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(stubs.calls().empty());
}

TEST_F(InstallCommandTest, AFailedReportIsOnlyLoggedAndWhatTheOutboxDidFollows) {
  server.reply("POST", kAgentPath + "/logs", Reply::code(502, "gateway"));
  stubs.add("apt-get");
  const std::string failed =
      "Failed to report installation success: failed to report log: 502 Bad Gateway - gateway\n";
  ASSERT_TRUE(install({{"package_type", "apt"}}).has_value());
  EXPECT_NE(logged.messages().find(failed), std::string::npos) << logged.messages();
  EXPECT_EQ(logged.messages().find("📥"), std::string::npos);

  testing::TempDir dir;
  testing::FixedClock clock{Timestamp::fromUnix(1740824130)};
  auto outbox = reports::Outbox::open(dir.file("outbox"), {server.url(), cfg.agentId}, clock);
  ASSERT_TRUE(outbox) << outbox.error().message;
  reportSender.keepIn(&*outbox);
  log::Capture kept;
  ASSERT_TRUE(install({{"package_type", "apt"}}).has_value());
  EXPECT_NE(kept.messages().find(failed + "📥 Kept the logs report of command cmd-9 to send again "
                                          "from 2025-03-01T10:20:30Z (failed try 1 of 5)\n"),
            std::string::npos)
      << kept.messages();
}

}  // namespace
}  // namespace halvane::commands
