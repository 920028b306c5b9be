#pragma once

// What the dev server knows, as kept in its state file: the registered
// agents with their tokens, their command queues, their last check-in and the
// reports they sent. The reports are the agent's own wire records.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/json/json.h"

namespace halvane::devserver {

// How many reports of each kind, and how many delivered commands, are kept
// per agent; older ones are dropped so the state file stays small.
inline constexpr size_t kHistoryLength = 100;

// A report together with the time it arrived.
template <class T>
struct Received {
  Timestamp receivedAt;
  T report;
};

// A command an operator queued; deliveredAt is set when an agent fetched it.
struct QueuedCommand {
  model::Command command;
  Timestamp queuedAt;
  std::optional<Timestamp> deliveredAt;
};

struct AgentState {
  Uuid agentId;
  Timestamp registeredAt;
  model::RegisterRequest registration;
  std::string accessToken;
  Timestamp accessTokenExpiresAt;
  std::string refreshToken;
  std::optional<Timestamp> lastCheckIn;
  std::optional<model::SystemMetrics> lastMetrics;
  std::vector<QueuedCommand> pendingCommands;
  std::vector<QueuedCommand> deliveredCommands;
  std::vector<Received<model::UpdateReport>> updateReports;
  std::vector<Received<model::LogReport>> logReports;
  std::vector<Received<model::DependencyReport>> dependencyReports;
  std::vector<Received<model::SystemInfoReport>> systemInfoReports;
};

struct State {
  // The secret of the admin interface, made at the first start.
  std::string adminToken;
  // By agent identifier in canonical text.
  std::map<std::string, AgentState> agents;
};

// Appends to a history list and drops the oldest entries beyond kHistoryLength.
template <class T>
void appendToHistory(std::vector<T>& list, T item) {
  list.push_back(std::move(item));
  if (list.size() > kHistoryLength) {
    list.erase(list.begin(), list.begin() + static_cast<ptrdiff_t>(list.size() - kHistoryLength));
  }
}

// Reads the state file; a missing file gives an empty state. Fails when the
// file cannot be read or does not hold a valid state, so that a damaged file
// is never overwritten by a fresh one.
Result<State> loadState(const std::string& path);

// Writes the whole state crash-safely as indented JSON, readable by the owner
// only (it holds the tokens).
Status saveState(const std::string& path, const State& state);

// The state without any token, for showing to an operator.
State withoutSecrets(State state);

using json::field;
using json::Omit;
using json::Tag;

template <class T>
constexpr auto jsonFields(Tag<Received<T>>) {
  return std::tuple{field("received_at", &Received<T>::receivedAt),
                    field("report", &Received<T>::report)};
}

constexpr auto jsonFields(Tag<QueuedCommand>) {
  using R = QueuedCommand;
  return std::tuple{field("command", &R::command), field("queued_at", &R::queuedAt),
                    field("delivered_at", &R::deliveredAt, Omit::whenEmpty)};
}

constexpr auto jsonFields(Tag<AgentState>) {
  using R = AgentState;
  constexpr auto kOmitEmpty = Omit::whenEmpty;
  return std::tuple{field("agent_id", &R::agentId),
                    field("registered_at", &R::registeredAt),
                    field("registration", &R::registration),
                    field("access_token", &R::accessToken, kOmitEmpty),
                    field("access_token_expires_at", &R::accessTokenExpiresAt),
                    field("refresh_token", &R::refreshToken, kOmitEmpty),
                    field("last_check_in", &R::lastCheckIn, kOmitEmpty),
                    field("last_metrics", &R::lastMetrics, kOmitEmpty),
                    field("pending_commands", &R::pendingCommands),
                    field("delivered_commands", &R::deliveredCommands),
                    field("update_reports", &R::updateReports),
                    field("log_reports", &R::logReports),
                    field("dependency_reports", &R::dependencyReports),
                    field("system_info_reports", &R::systemInfoReports)};
}

constexpr auto jsonFields(Tag<State>) {
  return std::tuple{field("admin_token", &State::adminToken, Omit::whenEmpty),
                    field("agents", &State::agents)};
}

}  // namespace halvane::devserver
