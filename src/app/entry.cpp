#include "app/entry.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "app/modes.h"
#include "display/colors.h"
#include "model/agent_version.h"
#include "platform/base/flags.h"
#include "platform/base/quote.h"
#include "platform/base/text.h"
#include "platform/http/http_url.h"
#include "platform/os/file.h"
#include "platform/os/log.h"
#include "platform/os/stop_signal.h"
#include "platform/os/terminal.h"
#include "service/agent_loop.h"
#include "service/constants.h"
#include "service/registration.h"

namespace halvane::app {
namespace {

constexpr const char* kLocalServerUrl = "http://localhost:8080";

const std::string kRule(66, '=');

// What each mode needs root for, in the message to a user without it.
constexpr std::string_view kRegisterNeeds = "to keep the agent's identity in /etc/ostrelle";
constexpr std::string_view kLocalNeeds = "to read /etc/ostrelle and /var/lib/ostrelle";
constexpr std::string_view kServiceNeeds =
    "to keep its identity in /etc/ostrelle and run package tools";

// An argument as the user can paste it back into a shell.
std::string shellWord(std::string_view word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./:=@%+,-") == std::string_view::npos;
  if (plain) return std::string(word);
  return "'" + text::replaceAll(word, "'", "'\\''") + "'";
}

// The command line as the user can paste it back into a shell.
std::string commandLine(int argc, char** argv) {
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i)
    words.push_back(shellWord(argv[i]));
  return text::join(words, " ");
}

// The operating system refused a user other than root access to the agent's
// files.
bool deniedToNonRoot(const Error& error) {
  return ::geteuid() != 0 && isAccessDenied(error);
}

// Ends the process with the mode's fatal line. Run as a user who may not
// touch the agent's files, a second line says what needs root and how to run
// it instead.
[[noreturn]] void fatalFor(std::string_view label, const Error& error, std::string_view needs,
                           int argc, char** argv, bool service = false) {
  if (!deniedToNonRoot(error)) log::fatal(label, error);
  log::error("{}{}", label, error.message);
  const std::string command = commandLine(argc, argv);
  log::fatal(fmt::format("{} needs root {}; run it as{}: sudo {}", command, needs,
                         service ? " the service (systemctl start halvane-agent) or" : "",
                         command));
}

}  // namespace

std::string getDefaultServerUrl() {
  const char* fromEnvironment = std::getenv("HALVANE_SERVER_URL");
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
  return kLocalServerUrl;
}

void printRegistrationSummary(const config::Config& cfg) {
  terminal::printf(
      "{0}\n🎉 AGENT REGISTRATION SUCCESSFUL!\n{0}\n📋 Agent ID: {1}\n🌐 Server: {2}\n"
      "⏱️  Check-in Interval: {3}s\n{0}\n💡 Save this Agent ID for your records!\n"
      "🚀 You can now start the agent without flags\n\n",
      kRule, cfg.agentId.toString(), escapeControls(redactedUrl(cfg.serverUrl)),
      cfg.checkInInterval);
}

int runEntry(int argc, char** argv) {
  FlagSet flags(argc > 0 ? argv[0] : "halvane-agent");
  const bool& registerMode = flags.addSwitch("register", "Register agent with server");
  const bool& scanMode = flags.addSwitch("scan", "Scan for updates and display locally");
  const bool& statusMode = flags.addSwitch("status", "Show agent status");
  const bool& listMode = flags.addSwitch("list-updates", "List detailed update information");
  const std::string& serverUrl = flags.addText("server", getDefaultServerUrl(), "Server URL");
  const std::string& exportFormat = flags.addText("export", "", "Export format: json, csv");
  const std::string& colorText =
      flags.addText("color", "auto", "Colour the display: auto (on a terminal), always, never");
  const bool& versionMode = flags.addSwitch("version", "Print the version and exit");

  const FlagParseOutcome parsed = flags.parse(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.kind) {
    case FlagParseOutcome::Kind::parsed:
      break;
    case FlagParseOutcome::Kind::helpRequested:
      (void)std::fputs(flags.usage().c_str(), stderr);
      return 0;
    case FlagParseOutcome::Kind::invalid:
      (void)std::fprintf(stderr, "%s\n%s", parsed.error.message.c_str(), flags.usage().c_str());
      return 2;
  }
  // The agent takes no arguments but its flags: a mistyped mode ("status")
  // must not start the service loop as root.
  if (!parsed.rest.empty()) {
    (void)std::fprintf(stderr, "unexpected argument: %s\n%s",
                       escapeControls(parsed.rest.front()).c_str(), flags.usage().c_str());
    return 2;
  }
  if (versionMode) {
    terminal::printf("halvane-agent {}\n", model::kAgentVersion);
    return 0;
  }
  const std::optional<terminal::ColorChoice> colorChoice = terminal::parseColorChoice(colorText);
  if (!colorChoice) {
    (void)std::fprintf(stderr,
                       "invalid value %s for flag -color: expected auto, always or never\n%s",
                       halvane::quoted(colorText).c_str(), flags.usage().c_str());
    return 2;
  }
  display::setColorOutput(
      terminal::colorWanted(*colorChoice, terminal::standardOutputIsTerminal()));

  // The service loop winds down on its own when asked to stop; every other
  // mode ends at once and takes a running tool along.
  const bool loopMode = !registerMode && !scanMode && !statusMode && !listMode;
  if (!loopMode) (void)handleStopSignals(StopMode::immediate);

  // Loaded before the mode is chosen, so every mode fails the same way on a
  // configuration it cannot read.
  auto loaded = config::Config::load(service::kConfigPath);
  if (!loaded) {
    const bool local = scanMode || statusMode || listMode;
    fatalFor("Failed to load configuration:", loaded.error(),
             registerMode ? kRegisterNeeds
             : local      ? kLocalNeeds
                          : kServiceNeeds,
             argc, argv, !registerMode && !local);
  }
  config::Config& cfg = *loaded;

  if (registerMode) {
    if (auto ok = service::registerAgent(cfg, serverUrl); !ok) {
      fatalFor("Registration failed:", ok.error(), kRegisterNeeds, argc, argv);
    }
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
    if (auto ok = handleStatusCommand(cfg); !ok) {
      fatalFor("Status command failed:", ok.error(), kLocalNeeds, argc, argv);
    }
    return 0;
  }
  if (listMode) {
    if (auto ok = handleListUpdatesCommand(cfg, exportFormat); !ok) {
      fatalFor("List updates failed:", ok.error(), kLocalNeeds, argc, argv);
    }
    return 0;
  }
  if (!cfg.isRegistered()) log::fatal("Agent not registered. Run with -register flag first.");
  return service::runAgent(cfg);
}

}  // namespace halvane::app
