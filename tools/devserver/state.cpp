#include "devserver/state.h"

#include "platform/os/file.h"

namespace halvane::devserver {

Result<State> loadState(const std::string& path) {
  auto content = readFileIfExists(path);
  if (!content) return failWrapped("cannot load state", content.error());
  // A missing file is an empty optional, not an error, so a first start gets past this point.
  if (!*content) return State{};
  auto state = json::decodeDocument<State>(**content);
  if (!state) return failWrapped(fmt::format("cannot load state from {}", path), state.error());
  // The identifier is stored twice, as map key and inside the entry. Lookups go by key, so a
  // mismatch would serve one agent's data under another's identifier.
  for (const auto& [key, agent] : state->agents) {
    if (key != agent.agentId.toString()) {
      return fail("cannot load state from {}: agent {} is stored under the key {}", path,
                  agent.agentId.toString(), key);
    }
  }
  return state;
}

Status saveState(const std::string& path, const State& state) {
  auto text = json::encode(state, json::Style::indented);
  if (!text) return failWrapped("cannot save state", text.error());
  *text += '\n';
  auto written = writeFileAtomically(path, *text, 0600);
  if (!written) return failWrapped("cannot save state", written.error());
  return {};
}

// The parameter is taken by value, so clearing tokens here leaves the caller's state usable.
State withoutSecrets(State state) {
  state.adminToken.clear();
  for (auto& [id, agent] : state.agents) {
    agent.accessToken.clear();
    agent.refreshToken.clear();
  }
  return state;
}

}  // namespace halvane::devserver
