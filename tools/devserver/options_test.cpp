/*
 * Checks parseOptions from both sides: good argument lists are compared field by field with the
 * Options they give, bad ones by the error text they produce. The lists leave out the program
 * name, and the calls share no state, so cases can be added or reordered freely. Error texts are
 * matched as substrings, so a message may gain words around the checked part but must keep that
 * part intact.
 */
#include "devserver/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvane::devserver {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TEST(OptionsTest, CommandLinesAreRead) {
  // With no subcommand the options are read as those of serve. Both spellings are mixed on
  // purpose, and the interval accepts 0 although the token lifetime must be at least 1.
  auto serve = parseOptions(
      {"--listen", "0.0.0.0:9000", "--state=s.json", "--token-ttl", "30", "--check-in-interval=0"});
  ASSERT_TRUE(serve) << serve.error().message;
  EXPECT_EQ(serve->mode, Mode::serve);
  EXPECT_EQ(serve->host, "0.0.0.0");
  EXPECT_EQ(serve->port, 9000);
  EXPECT_EQ(serve->statePath, "s.json");
  EXPECT_EQ(serve->tokenTtlSeconds, 30);
  EXPECT_EQ(serve->checkInInterval, 0);

  auto refusing = parseOptions({"--refuse-reports", "updates,system-info"});
  ASSERT_TRUE(refusing) << refusing.error().message;
  EXPECT_THAT(refusing->refusedReports, ElementsAreArray({"updates", "system-info"}));

  // The brackets separate the colons of an IPv6 address from the one before the port, and they are
  // not part of the resulting host.
  auto v6 = parseOptions({"serve", "--listen", "[::1]:0"});
  ASSERT_TRUE(v6) << v6.error().message;
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 0);

  auto defaults = parseOptions({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->mode, Mode::serve);
  EXPECT_EQ(defaults->host, "127.0.0.1") << "loopback unless told otherwise";
  EXPECT_EQ(defaults->port, 8080);

  // An argument without leading dashes stays whole even when it contains "=", and options may
  // stand before or after the positional ones.
  auto queue = parseOptions({"queue", "--server", "http://127.0.0.1:1", "ID", "enable_heartbeat",
                             "duration_minutes=2", "--state", "x.json"});
  ASSERT_TRUE(queue) << queue.error().message;
  EXPECT_EQ(queue->mode, Mode::queue);
  EXPECT_EQ(queue->serverUrl, "http://127.0.0.1:1");
  EXPECT_EQ(queue->statePath, "x.json");
  EXPECT_THAT(queue->arguments, ElementsAreArray({"ID", "enable_heartbeat", "duration_minutes=2"}));

  auto show = parseOptions({"show"});
  ASSERT_TRUE(show);
  EXPECT_EQ(show->mode, Mode::show);
  EXPECT_TRUE(show->arguments.empty());

  // Help wins over the argument check: queue without AGENT_ID and TYPE would otherwise be refused.
  auto help = parseOptions({"queue", "--help"});
  ASSERT_TRUE(help);
  EXPECT_EQ(help->mode, Mode::help);
}

TEST(OptionsTest, BadCommandLinesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"start"}, "unknown command start"},
      {{"--port", "1"}, "unknown option --port"},
      {{"--listen"}, "--listen needs a value"},
      {{"--listen", "8080"}, "--listen needs HOST:PORT"},
      {{"--listen", "host:http"}, "the port of --listen needs a whole number"},
      {{"--listen", "host:70000"}, "at most 65535"},
      {{"--token-ttl", "0"}, "--token-ttl needs a whole number of at least 1"},
      {{"--token-ttl", "10s"}, "--token-ttl needs a whole number"},
      {{"--check-in-interval", "-5"}, "--check-in-interval needs a whole number of at least 0"},
      {{"queue", "ID"}, "queue needs AGENT_ID and TYPE"},
      {{"show", "A", "B"}, "show takes at most one AGENT_ID"},
      {{"serve", "extra"}, "serve takes no arguments"},
      {{"queue", "ID", "T", "--listen", "1.2.3.4:1"}, "--listen is not an option of queue"},
      {{"--server", "http://x"}, "--server is not an option of serve"},
      {{"--refuse-reports", "updates,log"},
       R"(--refuse-reports takes updates, logs, dependencies or system-info, not "log")"},
      {{"--refuse-reports", ""}, R"(not "")"},
      {{"show", "--refuse-reports", "logs"}, "--refuse-reports is not an option of show"},
  };
  for (const auto& c : cases) {
    auto options = parseOptions(c.args);
    // The failure text reads the first argument, so a case needs at least one.
    ASSERT_FALSE(options) << c.args.front();
    EXPECT_THAT(options.error().message, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace halvane::devserver
