#pragma once

#include <string>

#include "devserver/options.h"
#include "platform/base/error.h"

namespace halvane::devserver {

// The queue subcommand: sends the command (arguments AGENT_ID TYPE
// [key=value ...]) to the running server at options.serverUrl with the admin
// token from the state file. Returns the queued command as indented JSON.
// Fails for bad arguments, an unreachable server or a refusal (with the
// server's status and message).
Result<std::string> queueThroughServer(const Options& options);

// The show subcommand: the server's state, or one agent's when an
// identifier is given, as indented JSON without tokens.
Result<std::string> showThroughServer(const Options& options);

}  // namespace halvane::devserver
