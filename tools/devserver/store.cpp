#include "devserver/store.h"

#include <utility>

#include "devserver/tokens.h"

namespace halvane::devserver {
namespace {

ApiError internal(const Error& e) {
  return ApiError{500, e.message};
}

ApiError unknownAgent(const Uuid& agent) {
  return ApiError{404, fmt::format("unknown agent {}", agent.toString())};
}

// The agent's entry, writable or not as the state is.
template <class S>
auto findAgent(S& state, const Uuid& agent) -> Reply<decltype(&state.agents.begin()->second)> {
  // The returned pointer refers into the given state, so it must not outlive the lock or, inside
  // update, the copy being changed.
  auto it = state.agents.find(agent.toString());
  if (it == state.agents.end()) return std::unexpected(unknownAgent(agent));
  return &it->second;
}

// The agent in the path must exist and the bearer token must be that
// agent's current, unexpired access token.
template <class S>
auto authorize(S& state, const Uuid& agent, std::string_view accessToken, const Timestamp& now)
    -> decltype(findAgent(state, agent)) {
  // Existence is checked before the token, so an unknown agent gives 404 whatever token is sent.
  auto found = findAgent(state, agent);
  if (!found) return found;
  const AgentState& a = **found;
  // Rejecting an empty token before the comparison also keeps it from matching an entry whose
  // stored token is empty.
  if (accessToken.empty()) return std::unexpected(ApiError{401, "missing bearer token"});
  if (!sameSecret(accessToken, a.accessToken)) {
    return std::unexpected(ApiError{401, "invalid access token"});
  }
  // The expiry instant itself is already too late: a token issued at 12:00:00 for 15 minutes is
  // refused from 12:15:00 on.
  if (!now.before(a.accessTokenExpiresAt)) {
    return std::unexpected(ApiError{401, "access token expired"});
  }
  return found;
}

// The check-in's rapid-polling metadata as the answer's rapid_polling block.
std::optional<model::RapidPollingConfig> rapidPollingOf(
    const std::optional<model::SystemMetrics>& metrics) {
  if (!metrics || !metrics->metadata) return std::nullopt;
  const json::Object& metadata = *metrics->metadata;
  auto enabled = metadata.find("rapid_polling_enabled");
  if (enabled == metadata.end() || !enabled->second.is_boolean()) return std::nullopt;
  model::RapidPollingConfig config{.enabled = enabled->second.get<bool>()};
  auto until = metadata.find("rapid_polling_until");
  if (until != metadata.end() && until->second.is_string()) {
    config.until = until->second.get<std::string>();
  }
  return config;
}

}  // namespace

Store::Store(StoreOptions options, State state)
    : options_(std::move(options)), state_(std::move(state)) {}

Result<std::unique_ptr<Store>> Store::open(StoreOptions options) {
  auto state = loadState(options.statePath);
  if (!state) return std::unexpected(state.error());
  // A token already in the file is kept, so the operator's admin token stays the same across
  // restarts.
  if (state->adminToken.empty()) {
    auto token = randomToken();
    if (!token) return std::unexpected(token.error());
    state->adminToken = std::move(*token);
  }
  // Saving even an unchanged state makes an unwritable path fail here, at the start, instead of at
  // the first request.
  auto saved = saveState(options.statePath, *state);
  if (!saved) return std::unexpected(saved.error());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Store>(new Store(std::move(options), std::move(*state)));
}

// The lock is held through the file write, so changes happen one after another and the file
// matches the order in memory. The change must not call a Store method that locks, because
// std::mutex is not recursive.
template <class Change>
auto Store::update(Change&& change) -> decltype(change(std::declval<State&>())) {
  std::lock_guard lock(mutex_);
  State next = state_;
  auto reply = change(next);
  // A refused change returns before saving and its copy is discarded, so a lambda may fail even
  // after it has modified its state.
  if (!reply) return reply;
  if (auto saved = saveState(options_.statePath, next); !saved) {
    return std::unexpected(internal(saved.error()));
  }
  state_ = std::move(next);
  return reply;
}

Reply<model::RegisterResponse> Store::registerAgent(model::RegisterRequest request) {
  auto id = Uuid::random();
  auto access = randomToken();
  auto refresh = randomToken();
  if (!id) return std::unexpected(internal(id.error()));
  if (!access) return std::unexpected(internal(access.error()));
  if (!refresh) return std::unexpected(internal(refresh.error()));
  const Timestamp now = options_.clock->now();
  return update([&](State& state) -> Reply<model::RegisterResponse> {
    state.agents[id->toString()] = AgentState{
        .agentId = *id,
        .registeredAt = now,
        .registration = std::move(request),
        .accessToken = *access,
        .accessTokenExpiresAt = now + options_.tokenLifetime,
        .refreshToken = *refresh,
    };
    return model::RegisterResponse{
        .agentId = *id,
        .token = *access,
        .refreshToken = *refresh,
        .config = json::Object{{"check_in_interval", options_.checkInInterval}},
    };
  });
}

Reply<model::TokenRenewalResponse> Store::renewToken(const model::TokenRenewalRequest& request) {
  auto access = randomToken();
  if (!access) return std::unexpected(internal(access.error()));
  const Timestamp now = options_.clock->now();
  return update([&](State& state) -> Reply<model::TokenRenewalResponse> {
    auto agent = findAgent(state, request.agentId);
    if (!agent) return std::unexpected(agent.error());
    if (!sameSecret(request.refreshToken, (*agent)->refreshToken)) {
      return std::unexpected(ApiError{401, "invalid refresh token"});
    }
    (*agent)->accessToken = *access;
    (*agent)->accessTokenExpiresAt = now + options_.tokenLifetime;
    return model::TokenRenewalResponse{.token = *access};
  });
}

Reply<model::CommandsResponse> Store::checkIn(const Uuid& agent, std::string_view accessToken,
                                              std::optional<model::SystemMetrics> metrics) {
  const Timestamp now = options_.clock->now();
  return update([&](State& state) -> Reply<model::CommandsResponse> {
    auto found = authorize(state, agent, accessToken, now);
    if (!found) return std::unexpected(found.error());
    AgentState& a = **found;
    model::CommandsResponse response{.commands = std::vector<model::Command>{},
                                     .rapidPolling = rapidPollingOf(metrics)};
    for (QueuedCommand& queued : a.pendingCommands) {
      response.commands->push_back(queued.command);
      queued.deliveredAt = now;
      appendToHistory(a.deliveredCommands, std::move(queued));
    }
    a.pendingCommands.clear();
    a.lastCheckIn = now;
    if (metrics) a.lastMetrics = std::move(metrics);
    return response;
  });
}

Reply<void> Store::checkAccess(const Uuid& agent, std::string_view accessToken) const {
  const Timestamp now = options_.clock->now();
  std::lock_guard lock(mutex_);
  // Here state_ is const, so authorize yields a pointer to a const entry, and nothing is copied or
  // saved.
  auto found = authorize(state_, agent, accessToken, now);
  if (!found) return std::unexpected(found.error());
  return {};
}

// The member pointer selects the list to append to. Report is deduced from both the report and the
// list, so pairing a report with another kind's history does not compile.
template <class Report>
Reply<void> Store::keepReport(const Uuid& agent, std::string_view accessToken, Report report,
                              std::vector<Received<Report>> AgentState::*history) {
  const Timestamp now = options_.clock->now();
  return update([&](State& state) -> Reply<void> {
    auto found = authorize(state, agent, accessToken, now);
    if (!found) return std::unexpected(found.error());
    appendToHistory((**found).*history, Received<Report>{now, std::move(report)});
    return {};
  });
}

Reply<void> Store::addReport(const Uuid& agent, std::string_view accessToken,
                             model::UpdateReport report) {
  return keepReport(agent, accessToken, std::move(report), &AgentState::updateReports);
}

Reply<void> Store::addReport(const Uuid& agent, std::string_view accessToken,
                             model::LogReport report) {
  return keepReport(agent, accessToken, std::move(report), &AgentState::logReports);
}

Reply<void> Store::addReport(const Uuid& agent, std::string_view accessToken,
                             model::DependencyReport report) {
  return keepReport(agent, accessToken, std::move(report), &AgentState::dependencyReports);
}

Reply<void> Store::addReport(const Uuid& agent, std::string_view accessToken,
                             model::SystemInfoReport report) {
  return keepReport(agent, accessToken, std::move(report), &AgentState::systemInfoReports);
}

bool Store::isAdminToken(std::string_view token) const {
  std::lock_guard lock(mutex_);
  return sameSecret(token, state_.adminToken);
}

Reply<model::Command> Store::queueCommand(const Uuid& agent, std::string type,
                                          json::Object params) {
  if (type.empty()) return std::unexpected(ApiError{400, "the command type is empty"});
  auto id = Uuid::random();
  if (!id) return std::unexpected(internal(id.error()));
  auto paramsText = json::ObjectText::fromMembers(params);
  if (!paramsText) return std::unexpected(ApiError{400, paramsText.error().message});
  const Timestamp now = options_.clock->now();
  return update([&](State& state) -> Reply<model::Command> {
    auto found = findAgent(state, agent);
    if (!found) return std::unexpected(found.error());
    model::Command command{
        .id = id->toString(), .type = std::move(type), .params = std::move(*paramsText)};
    (*found)->pendingCommands.push_back(QueuedCommand{.command = command, .queuedAt = now});
    return command;
  });
}

State Store::view() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so the result is a consistent snapshot.
  return withoutSecrets(state_);
}

Reply<AgentState> Store::viewAgent(const Uuid& agent) const {
  std::lock_guard lock(mutex_);
  auto it = state_.agents.find(agent.toString());
  if (it == state_.agents.end()) return std::unexpected(unknownAgent(agent));
  // The entry is wrapped in a temporary State so that withoutSecrets decides in one place which
  // fields are blanked. The result is copied out before that temporary is destroyed.
  State one;
  one.agents.emplace(it->first, it->second);
  return withoutSecrets(std::move(one)).agents.begin()->second;
}

}  // namespace halvane::devserver
