#pragma once

// A server reached over plain HTTP on a loopback address and a port any
// user may take (1024 and up; the built-in default is one) could be another
// local user's program, listening while the real server is away: it would be
// handed the agent's tokens and would give it commands to run as root. Such
// a server is spoken to only while its port is held by root or by the
// agent's own user.

#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/base/error.h"
#include "platform/os/socket_table.h"

namespace halvane::client {

// Succeeds at once for every other URL, and when nothing listens at the
// address (the request will then fail to connect). Otherwise fails with
// "refused: the listener on 127.0.0.1:8080 belongs to uid 65534 (nobody),
// not to root or to the agent's user", or with the reason the kernel's
// socket diagnostics could not be asked.
Status checkLoopbackServer(const std::string& url);

// The same, with the listeners and the agent's user given.
Status checkLoopbackServer(const std::string& url, const std::vector<TcpListener>& listeners,
                           uid_t agentUser);

}  // namespace halvane::client
