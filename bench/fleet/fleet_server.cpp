#include "fleet/fleet_server.h"

#include <fmt/format.h>

#include "platform/json/json.h"

namespace halvane::fleet {
namespace {

using testing::RecordedRequest;
using testing::Reply;

constexpr std::string_view kAgentsPrefix = "/api/v1/agents/";
constexpr std::string_view kRenewPath = "/api/v1/agents/renew";
constexpr int kIdLength = 36;

// The agent number of an identifier made by agentId(); -1 for another.
int agentIndex(std::string_view id) {
  if (id.size() != kIdLength) return -1;
  int index = 0;
  for (char c : id.substr(kIdLength - 8)) {
    if (c < '0' || c > '9') return -1;
    index = index * 10 + (c - '0');
  }
  return index;
}

Reply withRetryAfter(Reply reply, const std::optional<int>& seconds) {
  if (seconds) reply.header("Retry-After", std::to_string(*seconds));
  return reply;
}

}  // namespace

FleetServer::FleetServer(int divisor) : divisor_(divisor) {
  server_.setFallback([this](const RecordedRequest& request) { return answer(request); });
}

std::string FleetServer::agentId(int index) {
  return fmt::format("6ba7b810-9dad-11d1-80b4-0000{:08d}", index);
}

void FleetServer::startClock(std::chrono::steady_clock::time_point origin) {
  std::lock_guard lock(mutex_);
  origin_ = origin;
}

double FleetServer::now() const {
  const std::chrono::duration<double> real = std::chrono::steady_clock::now() - origin_;
  return real.count() * divisor_;
}

void FleetServer::setFault(const Fault& fault) {
  {
    std::lock_guard lock(mutex_);
    if (fault.tokensExpired && !expiredBefore_) renewed_.clear();
    expiredBefore_ = fault.tokensExpired;
    fault_ = fault;
  }
  server_.refuseConnections(fault.refuse);
}

std::vector<Visit> FleetServer::visits() const {
  std::lock_guard lock(mutex_);
  return visits_;
}

Reply FleetServer::answer(const RecordedRequest& request) {
  const double at = now();
  std::lock_guard lock(mutex_);
  Visit visit{.at = at};
  Reply reply = Reply::code(404);
  if (request.method == "POST" && request.path == kRenewPath) {
    visit.kind = Visit::Kind::renewal;
    const auto body = json::Value::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("agent_id") && body["agent_id"].is_string()) {
      visit.agent = agentIndex(body["agent_id"].get<std::string>());
    }
    if (fault_.renewalStatus == 200) {
      const std::string token = fmt::format("renewed-{}-{}", visit.agent, ++renewals_);
      renewed_.insert(token);
      reply = Reply::json(200, json::Value{{"token", token}}.dump());
    } else {
      reply = withRetryAfter(Reply::code(fault_.renewalStatus, "renewal unavailable"),
                             fault_.renewalRetryAfter);
      visit.retryAfter = fault_.renewalRetryAfter;
    }
  } else if (request.path.starts_with(kAgentsPrefix)) {
    const std::string_view rest = std::string_view(request.path).substr(kAgentsPrefix.size());
    visit.agent = agentIndex(rest.substr(0, rest.find('/')));
    const std::string_view endpoint = rest.substr(std::min(rest.size(), rest.find('/') + 1));
    if (endpoint == "commands") {
      visit.kind = Visit::Kind::checkIn;
      const std::string authorization = request.header("Authorization");
      const std::string token = authorization.starts_with("Bearer ") ? authorization.substr(7) : "";
      if (fault_.tokensExpired && !renewed_.contains(token)) {
        reply = Reply::json(401, R"({"error":"token expired"})");
      } else if (fault_.checkInStatus != 200) {
        reply = withRetryAfter(Reply::code(fault_.checkInStatus, "unavailable"),
                               fault_.checkInRetryAfter);
        visit.retryAfter = fault_.checkInRetryAfter;
      } else {
        reply = Reply::json(200, R"({"commands":[]})");
      }
    } else {
      visit.kind = Visit::Kind::systemInfo;
      reply = Reply::code(200);
    }
  }
  visit.status = reply.status;
  visits_.push_back(visit);
  return reply;
}

}  // namespace halvane::fleet
