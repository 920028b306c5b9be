#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "devserver/state.h"
#include "model/records.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/json/json.h"

namespace halvane::devserver {

// A refused request: the HTTP status to answer with and a short text for the
// body.
struct ApiError {
  int status = 500;
  std::string message;
};

template <class T>
using Reply = std::expected<T, ApiError>;

struct StoreOptions {
  std::string statePath;
  // How long an access token is accepted after it was issued.
  Duration tokenLifetime = std::chrono::minutes(15);
  // Sent to agents at registration as config.check_in_interval.
  int64_t checkInInterval = 60;
  const Clock* clock = &systemClock();
};

// The dev server's state behind one lock. Every change is written to the
// state file before it takes effect: a change that cannot be saved is
// answered with status 500 and leaves the state as it was, so no command is
// handed out that a restart would hand out again.
class Store {
 public:
  // Loads the state file (a missing one gives an empty state), makes the
  // admin token on first use and saves. Fails when the file cannot be read,
  // parsed or written.
  static Result<std::unique_ptr<Store>> open(StoreOptions options);

  // Registers a new agent: a random identifier, access token and refresh token.
  Reply<model::RegisterResponse> registerAgent(model::RegisterRequest request);

  // Issues a new access token for the agent when the refresh token is its
  // own (401 otherwise, 404 for an unknown agent); the old one stops working.
  Reply<model::TokenRenewalResponse> renewToken(const model::TokenRenewalRequest& request);

  // A check-in: stores the metrics and hands out the queued commands in the
  // order they were queued, each once; answers the metrics' rapid-polling
  // state when they carry one. 404 for an unknown agent, 401 for a missing,
  // wrong or expired access token.
  Reply<model::CommandsResponse> checkIn(const Uuid& agent, std::string_view accessToken,
                                         std::optional<model::SystemMetrics> metrics);

  // Whether the agent exists and the access token is its current one: 404 or
  // 401 as for checkIn. Lets a request be refused before its body is read.
  Reply<void> checkAccess(const Uuid& agent, std::string_view accessToken) const;

  // Keep a report of the agent, with the same checks as checkIn.
  Reply<void> addReport(const Uuid& agent, std::string_view accessToken,
                        model::UpdateReport report);
  Reply<void> addReport(const Uuid& agent, std::string_view accessToken, model::LogReport report);
  Reply<void> addReport(const Uuid& agent, std::string_view accessToken,
                        model::DependencyReport report);
  Reply<void> addReport(const Uuid& agent, std::string_view accessToken,
                        model::SystemInfoReport report);

  // Whether the token is the admin interface's; agent tokens never are.
  bool isAdminToken(std::string_view token) const;

  // Queues a command with a fresh identifier for the agent (404 if unknown,
  // 400 for an empty type) and returns it.
  Reply<model::Command> queueCommand(const Uuid& agent, std::string type, json::Object params);

  // The whole state, or one agent's (404 if unknown), without tokens.
  State view() const;
  Reply<AgentState> viewAgent(const Uuid& agent) const;

 private:
  explicit Store(StoreOptions options, State state);

  // Applies `change` to a copy of the state, saves the copy and only then
  // makes it the state. `change` returns Reply<R>.
  template <class Change>
  auto update(Change&& change) -> decltype(change(std::declval<State&>()));

  template <class Report>
  Reply<void> keepReport(const Uuid& agent, std::string_view accessToken, Report report,
                         std::vector<Received<Report>> AgentState::*history);

  StoreOptions options_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace halvane::devserver
