#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/http/http.h"

namespace halvane::client {

// The time one request to the server may take, connection to last byte.
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(30);

// The reports that are kept until the server has taken them.
enum class ReportKind { updates, log, dependencies };

// The kind's endpoint under /api/v1/agents/{id}/: "updates", "logs" or
// "dependencies"; and the kind such a name stands for.
std::string_view reportKindName(ReportKind kind);
std::optional<ReportKind> reportKindNamed(std::string_view name);

// What the server answered to a request, for callers that pace themselves by
// it.
struct ServerAnswer {
  int status = 0;  // 0: no answer came (connection, TLS, time-out, a dropped connection)
  // What the answer's Retry-After asked for (see retryAfter()).
  std::optional<std::chrono::seconds> retryAfter;

  friend bool operator==(const ServerAnswer&, const ServerAnswer&) = default;
};

// What became of one report body sent.
struct ReportDelivery {
  Status status;
  ServerAnswer answer;

  // Refused with a status the server would give again for the same bytes (a
  // 4xx other than 401, 403, 408 and 429): sending it again cannot help.
  bool refusedForGood() const;
};

// The agent's side of the server's agent API. Every operation sends one
// request, returns one error on failure and then leaves the client as it was;
// none retries, renews the token or logs. Errors: the transport's or the JSON
// reader's, or "<operation prefix>: <status text> - <body>" for a status the
// operation does not accept, of kind refusedByServer with that status. A plain-HTTP server on this
// host is spoken to only while root or the agent's own user holds its port (checkLoopbackServer).
// Used by one thread at a time.
class Client {
 public:
  Client(std::string baseUrl, std::string token,
         std::chrono::milliseconds timeout = kRequestTimeout);

  const std::string& getToken() const { return token_; }
  void setToken(std::string token) { token_ = std::move(token); }
  const std::string& baseUrl() const { return baseUrl_; }

  // The answer to the last request sent, whatever became of the operation
  // (it changes on failures too).
  const ServerAnswer& lastAnswer() const { return lastAnswer_; }

  // The last rapid-polling block of a check-in answer whose `until` parsed.
  bool rapidPollingEnabled() const { return rapidPollingEnabled_; }
  const Timestamp& rapidPollingUntil() const { return rapidPollingUntil_; }

  // POST /api/v1/agents/register; on success the client's token becomes the answer's.
  Result<model::RegisterResponse> registerAgent(const model::RegisterRequest& request);
  // POST /api/v1/agents/renew; on success the client's token becomes the new one.
  Status renewToken(const Uuid& agentId, const std::string& refreshToken);
  // GET /api/v1/agents/{id}/commands, with the metrics as body when given.
  Result<std::vector<model::Command>> getCommands(
      const Uuid& agentId, const std::optional<model::SystemMetrics>& metrics);
  // POSTs the report to its kind's endpoint, once; nothing here keeps it
  // when the server does not take it.
  Status reportUpdates(const Uuid& agentId, const model::UpdateReport& report);
  Status reportLog(const Uuid& agentId, const model::LogReport& report);
  Status reportDependencies(const Uuid& agentId, const model::DependencyReport& report);
  // Accepted with 200 or 404 (a server without the endpoint).
  Status reportSystemInfo(const Uuid& agentId, const model::SystemInfoReport& report);

  // POSTs a report body made earlier, as it stands, to the kind's endpoint;
  // errors as reportUpdates, reportLog and reportDependencies give them.
  ReportDelivery sendReport(const Uuid& agentId, ReportKind kind, const std::string& body);

 private:
  struct Call {
    const char* method;
    std::string path;
    bool agentScoped;
    std::optional<std::string> body;
    const char* errorPrefix;
    bool acceptNotFound = false;
  };
  // Sends the call; the response when its status is accepted.
  Result<HttpResponse> send(const Call& call);

  template <class T>
  Status post(const Uuid& agentId, const char* endpoint, const T& report, const char* prefix,
              bool acceptNotFound = false);
  template <class T>
  Status report(const Uuid& agentId, ReportKind kind, const T& report);

  std::string baseUrl_;
  std::string token_;
  HttpClient http_;
  bool rapidPollingEnabled_ = false;
  Timestamp rapidPollingUntil_;
  ServerAnswer lastAnswer_;
};

}  // namespace halvane::client
