/*
 * Turns the command line into one run of the agent: a single registration, scan, status or
 * listing, or the service loop when no mode is given. Flags are parsed first, then the
 * configuration is loaded, and the chosen mode works on that one configuration object. Help and
 * completed one-off modes return 0, bad flags return 2, failures leave through log::fatal, and the
 * loop supplies its own status.
 */
#include "agent/entry.h"

#include <cstdio>
#include <cstdlib>

#include "agent/constants.h"
#include "agent/modes.h"
#include "platform/flags.h"
#include "platform/log.h"
#include "platform/stop_signal.h"
#include "platform/terminal.h"

namespace halvane::agent {
namespace {

constexpr const char* kLocalServerURL = "http://localhost:8080";

const std::string kRule(66, '=');

}  // namespace

std::string getDefaultServerURL() {
  const char* fromEnvironment = std::getenv("HALVANE_SERVER_URL");
  // A variable that is set but empty counts as unset, so the local address is used for it as well.
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return kLocalServerURL;
}

// Prints the identifier, server and interval from the configuration; runEntry calls it only once
// registerAgent has succeeded.
void printRegistrationSummary(const config::Config& cfg) {
  terminal::printf(
      "{0}\n🎉 AGENT REGISTRATION SUCCESSFUL!\n{0}\n📋 Agent ID: {1}\n🌐 Server: {2}\n"
      "⏱️  Check-in Interval: {3}s\n{0}\n💡 Save this Agent ID for your records!\n"
      "🚀 You can now start the agent without flags\n\n",
      kRule, cfg.AgentID.toString(), cfg.ServerURL, cfg.CheckInInterval);
}

int runEntry(int argc, char** argv) {
  FlagSet flags(argc > 0 ? argv[0] : "halvane-agent");
  // These must stay references: they are bound before parse() and read after it, so a copy taken
  // here would keep the default. `flags` has to outlive them.
  const bool& registerMode = flags.addSwitch("register", "Register agent with server");
  const bool& scanMode = flags.addSwitch("scan", "Scan for updates and display locally");
  const bool& statusMode = flags.addSwitch("status", "Show agent status");
  const bool& listMode = flags.addSwitch("list-updates", "List detailed update information");
  const std::string& serverURL = flags.addText("server", getDefaultServerURL(), "Server URL");
  const std::string& exportFormat = flags.addText("export", "", "Export format: json, csv");

  const FlagParseOutcome parsed = flags.parse(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.kind) {
    case FlagParseOutcome::Kind::parsed:
      break;
    case FlagParseOutcome::Kind::helpRequested:
      std::fputs(flags.usage().c_str(), stderr);
      return 0;
    case FlagParseOutcome::Kind::invalid:
      std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), flags.usage().c_str());
      return 2;
  }

  // The service loop winds down on its own when asked to stop; every other
  // mode ends at once and takes a running tool along.
  const bool loopMode = !registerMode && !scanMode && !statusMode && !listMode;
  if (!loopMode) (void)handleStopSignals(StopMode::immediate);

  // Loaded before the mode is chosen, so every mode fails the same way on a
  // configuration it cannot read.
  auto loaded = config::Config::Load(kConfigPath);
  // Relies on log::fatal not returning, because the next line opens `loaded` without another
  // check.
  if (!loaded) log::fatal("Failed to load configuration:", loaded.error());
  config::Config& cfg = *loaded;

  // The order of these tests is the precedence when several modes are given: -register with -scan
  // registers and returns without scanning.
  if (registerMode) {
    if (auto ok = registerAgent(cfg, serverURL); !ok)
      log::fatal("Registration failed:", ok.error());
    printRegistrationSummary(cfg);
    return 0;
  }
  if (scanMode) {
    if (auto ok = handleScanCommand(cfg, exportFormat); !ok) {
      log::fatal("Scan failed:", ok.error());
    }
    return 0;
  }
  if (statusMode) {
    if (auto ok = handleStatusCommand(cfg); !ok) log::fatal("Status command failed:", ok.error());
    return 0;
  }
  if (listMode) {
    if (auto ok = handleListUpdatesCommand(cfg, exportFormat); !ok) {
      log::fatal("List updates failed:", ok.error());
    }
    return 0;
  }
  // Checked only here, after the one-off modes, so that -register can run on a host that has no
  // registration yet.
  if (!cfg.IsRegistered()) log::fatal("Agent not registered. Run with -register flag first.");
  return runAgent(cfg);
}

}  // namespace halvane::agent
