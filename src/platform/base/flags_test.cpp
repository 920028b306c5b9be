/*
 * Runs FlagSet against tables of command lines and compares outcome, stored values and leftover
 * arguments. AgentFlags supplies a realistic set of switches and text flags, and its values()
 * folds them into one string, so that a case also catches a flag that changed when it should not
 * have. A new AgentFlags is made for each table entry, because a FlagSet keeps its values from one
 * parse to the next.
 */
#include "platform/base/flags.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

using Kind = FlagParseOutcome::Kind;

// The agent's own flags.
class AgentFlags {
 public:
  // The references are bound to what addSwitch and addText return, so they show parsed values
  // without being fetched again. The defaults given here are the ones kDefaults and the usage test
  // spell out.
  AgentFlags()
      : flags("halvane-agent"),
        registerAgent(flags.addSwitch("register", "Register agent with server")),
        scan(flags.addSwitch("scan", "Scan for updates and display locally")),
        status(flags.addSwitch("status", "Show agent status")),
        listUpdates(flags.addSwitch("list-updates", "List detailed update information")),
        server(flags.addText("server", "http://localhost:8080", "Server URL")),
        exportFormat(flags.addText("export", "", "Export format: json, csv")) {}

  // The values as one text, so a table can state them all at once.
  std::string values() const {
    std::string text;
    if (registerAgent) text += "register ";
    if (scan) text += "scan ";
    if (status) text += "status ";
    if (listUpdates) text += "list-updates ";
    return text + "server=" + server + " export=" + exportFormat;
  }

  // Must stay declared before the references: members are initialised in declaration order, and
  // the references come from calls on this object.
  FlagSet flags;
  const bool& registerAgent;
  const bool& scan;
  const bool& status;
  const bool& listUpdates;
  const std::string& server;
  const std::string& exportFormat;
};

// What values() returns when no switch is on and both text flags hold their defaults; cases that
// only turn on switches put the names in front of it.
constexpr const char* kDefaults = "server=http://localhost:8080 export=";

TEST(FlagSet, ParsesFlagsUntilTheFirstArgumentThatIsNotOne) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::string values;
    Args rest;  // what parsing hands back, after the flags
  };
  // Each entry gives the arguments, the expected values() text and the expected rest. An entry
  // whose rest is not empty also shows that flags after the stopping point were not read:
  // "-status" behind "false" leaves status off.
  const Case cases[] = {
      {{}, kDefaults, {}},
      {{"-scan"}, std::string("scan ") + kDefaults, {}},
      {{"--scan", "--status"}, std::string("scan status ") + kDefaults, {}},
      {{"-list-updates", "-export", "csv"},
       "list-updates server=http://localhost:8080 export=csv",
       {}},
      {{"-server", "http://a:1"}, "server=http://a:1 export=", {}},
      {{"--server=http://a:1/x?y=z"}, "server=http://a:1/x?y=z export=", {}},
      {{"-server="}, "server= export=", {}},
      // A text flag takes the next argument whatever it looks like.
      {{"-server", "-scan"}, "server=-scan export=", {}},
      {{"-server", "status"}, "server=status export=", {}},
      {{"-export", ""}, kDefaults, {}},
      // The last occurrence wins.
      {{"-server", "a", "-export=json", "--server", "b"}, "server=b export=json", {}},
      {{"-scan", "-scan=false"}, kDefaults, {}},
      {{"-scan=0", "-scan"}, std::string("scan ") + kDefaults, {}},
      // A switch never takes the next argument: "false" ends the flags.
      {{"-scan", "false", "-status"}, std::string("scan ") + kDefaults, {"false", "-status"}},
      {{"status"}, kDefaults, {"status"}},
      {{"-register", "extra", "-status", "-undefined"},
       std::string("register ") + kDefaults,
       {"extra", "-status", "-undefined"}},
      {{"-register", "-", "-status"}, std::string("register ") + kDefaults, {"-", "-status"}},
      // A lone "--" ends the flags and is no argument itself.
      {{"-register", "--", "-status"}, std::string("register ") + kDefaults, {"-status"}},
      {{"-scan", "--"}, std::string("scan ") + kDefaults, {}},
      {{"-register", "", "-status"}, std::string("register ") + kDefaults, {"", "-status"}},
      {{"--", "-h"}, kDefaults, {"-h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    AgentFlags agent;
    const FlagParseOutcome outcome = agent.flags.parse(c.args);
    EXPECT_EQ(outcome.kind, Kind::parsed) << outcome.error.message;
    // A successful parse must leave the error wholly at its defaults, not only its message.
    EXPECT_EQ(outcome.error, Error{});
    EXPECT_EQ(agent.values(), c.values);
    EXPECT_EQ(outcome.rest, c.rest);
  }
}

TEST(FlagSet, AcceptsEveryBooleanTextForASwitch) {
  struct Case {
    const char* text;
    bool value;
  };
  const Case cases[] = {
      {"1", true},    {"t", true},      {"T", true},      {"true", true},
      {"TRUE", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"false", false}, {"FALSE", false}, {"False", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text is tried with the switch off and already on. "--status=0" after "-status" must
    // turn it off again, which a check starting from off could not tell from a value that was
    // ignored.
    for (const bool before : {false, true}) {
      AgentFlags agent;
      std::vector<std::string> args;
      if (before) args.emplace_back("-status");
      args.push_back(std::string("--status=") + c.text);
      EXPECT_EQ(agent.flags.parse(args).kind, Kind::parsed);
      EXPECT_EQ(agent.status, c.value);
    }
  }
}

TEST(FlagSet, RejectsBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Messages name the flag with one dash however it was typed, so "--nope=1" is reported as
  // "-nope". The syntax errors quote the argument whole instead, as no usable name was found in
  // it.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-Scan"}, "flag provided but not defined: -Scan"},
      {{"-hel"}, "flag provided but not defined: -hel"},
      {{"-scan", "-status", "-x"}, "flag provided but not defined: -x"},
      {{"-scan=yes"}, R"(invalid boolean value "yes" for -scan: parse error)"},
      {{"--scan="}, R"(invalid boolean value "" for -scan: parse error)"},
      {{"-scan=true "}, R"(invalid boolean value "true " for -scan: parse error)"},
      {{"-scan=\"1\""}, R"(invalid boolean value "\"1\"" for -scan: parse error)"},
      {{"-server"}, "flag needs an argument: -server"},
      {{"-scan", "--export"}, "flag needs an argument: -export"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-="}, "bad flag syntax: -="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    AgentFlags agent;
    const FlagParseOutcome outcome = agent.flags.parse(c.args);
    EXPECT_EQ(outcome.kind, Kind::invalid);
    // Compares the complete Error, so the kind invalidInput is checked along with the text, and
    // errno and status must be 0.
    EXPECT_EQ(outcome.error, (Error{.message = c.error, .kind = ErrorKind::invalidInput}));
  }
}

TEST(FlagSet, RecognisesAHelpRequestUnlessHelpIsAFlag) {
  // AgentFlags defines neither "h" nor "help", so each of these falls through the lookup to the
  // help check.
  for (const char* help : {"-h", "-help", "--h", "--help", "-help=1"}) {
    SCOPED_TRACE(help);
    AgentFlags agent;
    EXPECT_EQ(agent.flags.parse({"-scan", help, "-status"}).kind, Kind::helpRequested);
    // Parsing returned at the help argument, so the "-status" behind it was not read.
    EXPECT_FALSE(agent.status);
  }

  FlagSet flags("tool");
  const bool& help = flags.addSwitch("help", "Show help");
  // With "help" defined as a switch, the lookup finds it and parsing sets it like any other flag.
  EXPECT_EQ(flags.parse({"--help"}).kind, Kind::parsed);
  EXPECT_TRUE(help);
  // Defining "help" does not cover "h": the two names are looked up separately, so "-h" still asks
  // for help on the same set.
  EXPECT_EQ(flags.parse({"-h"}).kind, Kind::helpRequested);
}

TEST(FlagSet, UsageListsEveryFlagByNameWithDefaultsThatAreSet) {
  AgentFlags agent;
  // The flags appear in the map's name order, not in the order AgentFlags defines them. The export
  // flag shows no default because its default is empty, and switches show neither "string" nor a
  // default.
  EXPECT_EQ(agent.flags.usage(),
            "Usage of halvane-agent:\n"
            "  -export string\n"
            "    \tExport format: json, csv\n"
            "  -list-updates\n"
            "    \tList detailed update information\n"
            "  -register\n"
            "    \tRegister agent with server\n"
            "  -scan\n"
            "    \tScan for updates and display locally\n"
            "  -server string\n"
            "    \tServer URL (default \"http://localhost:8080\")\n"
            "  -status\n"
            "    \tShow agent status\n");

  // The default shown is the defined one, not a parsed value; help text
  // spread over lines stays indented.
  FlagSet flags("tool");
  // The default contains quotes to show that usage passes it through quoted(), and the help text
  // contains a line feed to exercise the indentation of its second line.
  flags.addText("mode", "fast \"x\"", "How to run:\nfast or slow");
  // Sets mode to "slow" before usage is called, so printing the current value in place of the
  // default would fail the comparison below.
  ASSERT_EQ(flags.parse({"-mode", "slow"}).kind, Kind::parsed);
  EXPECT_EQ(flags.usage(),
            "Usage of tool:\n"
            "  -mode string\n"
            "    \tHow to run:\n"
            "    \tfast or slow (default \"fast \\\"x\\\"\")\n");
}

}  // namespace
}  // namespace halvane
