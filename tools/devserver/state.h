#pragma once

// What the dev server knows, as kept in its state file: the registered
// agents with their tokens, their command queues, their last check-in and the
// reports they sent. The reports are the agent's own wire records.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/records.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/time.h"
#include "platform/uuid.h"

namespace halvane::devserver {

// How many reports of each kind, and how many delivered commands, are kept
// per agent; older ones are dropped so the state file stays small.
inline constexpr size_t kHistoryLength = 100;

// A report together with the time it arrived.
template <class T>
struct Received {
  Timestamp ReceivedAt;
  T Report;
};

// A command an operator queued; DeliveredAt is set when an agent fetched it.
struct QueuedCommand {
  client::Command Command;
  Timestamp QueuedAt;
  std::optional<Timestamp> DeliveredAt;
};

struct AgentState {
  Uuid AgentID;
  Timestamp RegisteredAt;
  client::RegisterRequest Registration;
  std::string AccessToken;
  Timestamp AccessTokenExpiresAt;
  std::string RefreshToken;
  std::optional<Timestamp> LastCheckIn;
  std::optional<client::SystemMetrics> LastMetrics;
  std::vector<QueuedCommand> PendingCommands;
  std::vector<QueuedCommand> DeliveredCommands;
  std::vector<Received<client::UpdateReport>> UpdateReports;
  std::vector<Received<client::LogReport>> LogReports;
  std::vector<Received<client::DependencyReport>> DependencyReports;
  std::vector<Received<client::SystemInfoReport>> SystemInfoReports;
};

struct State {
  // The secret of the admin interface, made at the first start.
  std::string AdminToken;
  // By agent identifier in canonical text.
  std::map<std::string, AgentState> Agents;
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
  return std::tuple{field("received_at", &Received<T>::ReceivedAt),
                    field("report", &Received<T>::Report)};
}

constexpr auto jsonFields(Tag<QueuedCommand>) {
  using R = QueuedCommand;
  return std::tuple{field("command", &R::Command), field("queued_at", &R::QueuedAt),
                    field("delivered_at", &R::DeliveredAt, Omit::whenEmpty)};
}

constexpr auto jsonFields(Tag<AgentState>) {
  using R = AgentState;
  constexpr auto e = Omit::whenEmpty;
  return std::tuple{field("agent_id", &R::AgentID),
                    field("registered_at", &R::RegisteredAt),
                    field("registration", &R::Registration),
                    field("access_token", &R::AccessToken, e),
                    field("access_token_expires_at", &R::AccessTokenExpiresAt),
                    field("refresh_token", &R::RefreshToken, e),
                    field("last_check_in", &R::LastCheckIn, e),
                    field("last_metrics", &R::LastMetrics, e),
                    field("pending_commands", &R::PendingCommands),
                    field("delivered_commands", &R::DeliveredCommands),
                    field("update_reports", &R::UpdateReports),
                    field("log_reports", &R::LogReports),
                    field("dependency_reports", &R::DependencyReports),
                    field("system_info_reports", &R::SystemInfoReports)};
}

constexpr auto jsonFields(Tag<State>) {
  return std::tuple{field("admin_token", &State::AdminToken, Omit::whenEmpty),
                    field("agents", &State::Agents)};
}

}  // namespace halvane::devserver
