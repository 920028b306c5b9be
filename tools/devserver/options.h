#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace halvane::devserver {

enum class Mode { serve, queue, show, help };

// The command line of halvane-devserver.
struct Options {
  Mode mode = Mode::serve;
  // serve: --listen HOST:PORT (port 0 takes any free port).
  std::string host = "127.0.0.1";
  int port = 8080;
  // serve: --token-ttl SECONDS, --check-in-interval SECONDS.
  int64_t tokenTtlSeconds = 900;
  int64_t checkInInterval = 60;
  // serve: --refuse-reports KIND[,KIND...]: reports of these kinds ("updates",
  // "logs", "dependencies", "system-info") are answered with 503, for trying
  // the agent against a server that fails.
  std::vector<std::string> refusedReports;
  // all: --state FILE.
  std::string statePath = "halvane-devserver-state.json";
  // queue, show: --server URL of the running server.
  std::string serverUrl = "http://127.0.0.1:8080";
  // The arguments after the subcommand: queue AGENT_ID TYPE [key=value ...],
  // show [AGENT_ID].
  std::vector<std::string> arguments;
};

// Parses the arguments after the program name. Options may stand anywhere,
// as "--name VALUE" or "--name=VALUE". Fails with a message for an unknown
// subcommand or option, an option that the subcommand does not use, a bad
// value or the wrong number of arguments.
Result<Options> parseOptions(const std::vector<std::string>& args);

// The usage text.
std::string usage();

}  // namespace halvane::devserver
