// Modes whose code has not landed yet; each definition moves to its own file.
#include "agent/modes.h"
#include "platform/log.h"

namespace halvane::agent {

Status handleScanCommand(const config::Config&, const std::string&) {
  return fail("not built yet");
}
Status handleStatusCommand(const config::Config&) {
  return fail("not built yet");
}
Status handleListUpdatesCommand(const config::Config&, const std::string&) {
  return fail("not built yet");
}
void runAgent(config::Config&) {
  log::fatal("the agent loop is not built yet");
}

}  // namespace halvane::agent
