#include <gtest/gtest.h>

#include "app/entry.h"
#include "platform/os/terminal.h"

namespace halvane::app {
namespace {

TEST(RegistrationSummary, PrintsTheStoredIdentity) {
  const config::Config cfg{.serverUrl = "https://updates.example:8443",
                           .agentId = Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8").value(),
                           .token = "never printed",
                           .checkInInterval = -60};
  terminal::Capture out;
  printRegistrationSummary(cfg);
  const std::string rule(66, '=');
  EXPECT_EQ(out.text(), rule +
                            "\n"
                            "🎉 AGENT REGISTRATION SUCCESSFUL!\n" +
                            rule +
                            "\n"
                            "📋 Agent ID: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\n"
                            "🌐 Server: https://updates.example:8443\n"
                            "⏱️  Check-in Interval: -60s\n" +
                            rule +
                            "\n"
                            "💡 Save this Agent ID for your records!\n"
                            "🚀 You can now start the agent without flags\n"
                            "\n");
}

// A password in the server URL never reaches the terminal.
TEST(RegistrationSummary, ShowsNoPasswordOfTheServerUrl) {
  const struct {
    std::string url;
    std::string shown;
  } cases[] = {
      {"http://user:SECRET@updates.example:8080/", "http://user:***@updates.example:8080/"},
      {"https://user:p@ss:word@updates.example", "https://user:***@updates.example"},
      {"https://token@updates.example", "https://token@updates.example"},
      {"https://updates.example/a@b", "https://updates.example/a@b"},
  };
  for (const auto& c : cases) {
    terminal::Capture out;
    printRegistrationSummary(config::Config{.serverUrl = c.url});
    EXPECT_NE(out.text().find("🌐 Server: " + c.shown + "\n"), std::string::npos) << out.text();
    EXPECT_EQ(out.text().find("SECRET"), std::string::npos);
    EXPECT_EQ(out.text().find("p@ss:word"), std::string::npos);
  }
}

}  // namespace
}  // namespace halvane::app
