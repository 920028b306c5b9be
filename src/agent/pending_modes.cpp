// Modes whose code has not landed yet; each definition moves to its own file.
#include "agent/modes.h"
#include "platform/log.h"

namespace halvane::agent {

Status registerAgent(config::Config&, const std::string&) {
  return fail("registration is not built yet");
}
void runAgent(config::Config&) {
  log::fatal("the agent loop is not built yet");
}

}  // namespace halvane::agent
