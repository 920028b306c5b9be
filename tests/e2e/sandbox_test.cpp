// The sandbox the end-to-end tests run the agent in: on a host where the
// agent is installed, its /etc/ostrelle and /var/lib/ostrelle must not reach
// the agent under test, or the suite's verdicts would depend on the host.
#include "support/sandbox.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace halvane {
namespace {

using testing::AgentSandbox;
using testing::TempDir;

constexpr uid_t kNobody = 65534;
constexpr const char* kHostAgent = "11111111-2222-3333-4444-555555555555";

// A host with an agent of its own: registered, with a cache and a lock.
class InstalledHost : public ::testing::Test {
 protected:
  InstalledHost() {
    host.write("etc/ostrelle/config.json",
               std::string(R"({"server_url":"http://host.example","agent_id":")") + kHostAgent +
                   R"(","token":"host-token","refresh_token":"r","check_in_interval":300})",
               0600);
    host.write("lib/ostrelle/last_scan.json",
               std::string(R"({"agent_id":")") + kHostAgent +
                   R"(","server_url":"http://host.example","agent_status":"online"})",
               0600);
    host.write("lib/ostrelle/agent.lock", "1\n", 0644);
  }
  AgentSandbox& box() {
    box_.addHostLayers(host.file("etc"), host.file("lib"));
    return box_;
  }

  TempDir host;

 private:
  AgentSandbox box_;
};

TEST_F(InstalledHost, AnUnregisteredStartSeesNoneOfTheHostsIdentity) {
  const auto run = box().run({});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(" Agent not registered. Run with -register flag first.\n"),
            std::string::npos)
      << run.err;
  // It made the directory itself, as on a fresh host, and nothing in it.
  EXPECT_TRUE(std::filesystem::is_directory(box().etcPath("ostrelle")));
  EXPECT_TRUE(std::filesystem::is_empty(box().etcPath("ostrelle")));
}

TEST_F(InstalledHost, ATestsOwnFilesAreAllTheAgentSees) {
  box().writeEtcFile("ostrelle/README", "", 0644);
  const auto status = box().run({"-status"});
  ASSERT_EQ(status.exitStatus, 0) << status.err;
  EXPECT_EQ(status.out.find(kHostAgent), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("host.example"), std::string::npos) << status.out;

  // Also after a run that left the directory hidden (-version makes none).
  AgentSandbox& again = box();
  EXPECT_EQ(again.run({"-version"}).exitStatus, 0);
  again.writeVarLibFile("ostrelle/last_scan.json", R"({"agent_status":"mine"})", 0600);
  const auto mine = again.run({"-status"});
  ASSERT_EQ(mine.exitStatus, 0) << mine.err;
  EXPECT_NE(mine.out.find("mine"), std::string::npos) << mine.out;
  EXPECT_EQ(mine.out.find(kHostAgent), std::string::npos) << mine.out;
}

TEST_F(InstalledHost, AUserWithoutRootMeetsAHostWithoutTheDirectory) {
  box().runAsUser(kNobody);
  const auto run = box().run({"-register", "-server", "http://127.0.0.1:1"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(" Failed to load configuration:failed to create config directory: mkdir "
                         "/etc/ostrelle: permission denied\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace halvane
