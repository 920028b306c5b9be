/*
 * Carries out the agent's calls to the server's HTTP API. An operation encodes its input as JSON,
 * describes the request in a Call and hands it to send, which adds the token, records the answer
 * and turns a status that is not accepted into an error. Operations that expect a reply decode it
 * first and change the token or the polling state only afterwards, so a failure leaves those as
 * they were. A token taken from registration or renewal is used by the agent-scoped calls that
 * follow.
 */
#include "client/client.h"

#include "client/loopback_server.h"
#include "model/answer_limits.h"
#include "platform/base/build_target.h"
#include "platform/http/retry_after.h"
#include "platform/os/file.h"

namespace halvane::client {
namespace {

std::string agentPath(const Uuid& agentId, const char* endpoint) {
  return fmt::format("/api/v1/agents/{}/{}", agentId.toString(), endpoint);
}

struct ReportEndpoint {
  ReportKind kind;
  const char* endpoint;
  const char* errorPrefix;
};

// Ties each kind to its endpoint and error prefix, and serves the look-ups in both directions. A
// new kind needs a row here, because endpointOf falls back to the first row and would address its
// reports to the updates endpoint. The kind log has the endpoint "logs".
constexpr ReportEndpoint kReportEndpoints[] = {
    {ReportKind::updates, "updates", "failed to report updates"},
    {ReportKind::log, "logs", "failed to report log"},
    {ReportKind::dependencies, "dependencies", "failed to report dependencies"},
};

const ReportEndpoint& endpointOf(ReportKind kind) {
  for (const ReportEndpoint& entry : kReportEndpoints) {
    if (entry.kind == kind) return entry;
  }
  return kReportEndpoints[0];
}

}  // namespace

// A client error, except a token that is to be renewed, a time-out and a
// request to slow down.
bool ReportDelivery::refusedForGood() const {
  // Must come first: error() may be read only when the status holds no success.
  if (status) return false;
  const int code = status.error().httpStatus;
  // The kind is checked as well as the code, so transport failures never count as final. For
  // example, 404 and 422 are final, while 401, 429 and 503 leave the report worth sending again.
  return status.error().kind == ErrorKind::refusedByServer && code >= 400 && code < 500 &&
         code != 401 && code != 403 && code != 408 && code != 429;
}

// The view points at a string literal, so it stays valid for the whole run.
std::string_view reportKindName(ReportKind kind) {
  return endpointOf(kind).endpoint;
}

std::optional<ReportKind> reportKindNamed(std::string_view name) {
  for (const ReportEndpoint& entry : kReportEndpoints) {
    // Compares the characters, not the pointers, since the other side is a string_view. The match
    // is exact: "logs" is found, "log" is not.
    if (entry.endpoint == name) return entry.kind;
  }
  return std::nullopt;
}

// The time-out, the limit on the answer's size and the loopback check are set on the HTTP client
// itself, so no operation has to repeat them.
Client::Client(std::string baseUrl, std::string token, std::chrono::milliseconds timeout)
    : baseUrl_(std::move(baseUrl)),
      token_(std::move(token)),
      http_(HttpClientOptions{
          .timeout = timeout,
          .maxBodyBytes = model::answer_limits::kServerApi,
          .admit = [](const std::string& url) { return checkLoopbackServer(url); }}) {}

// The single way out to the server for all operations. It updates lastAnswer_ on every path,
// before the status is judged.
Result<HttpResponse> Client::send(const Call& call) {
  HttpRequest request;
  request.method = call.method;
  // Paths are appended verbatim: a base URL ending in "/" gives "//api".
  request.url = baseUrl_ + call.path;
  if (call.body) {
    request.body = *call.body;
    request.headers.add("Content-Type", "application/json");
  }
  // Registration and renewal go without the header, as they are the calls that obtain a token. The
  // token is read at each send, so a new one takes effect with the next call.
  if (call.agentScoped) request.headers.add("Authorization", "Bearer " + token_);

  auto response = http_.send(request);
  if (!response) {
    // Cleared so that status 0 means no answer came, and a Retry-After from an earlier answer does
    // not linger.
    lastAnswer_ = {};
    return std::unexpected(response.error());
  }
  // Recorded before the status check so that callers can still read the Retry-After of a refused
  // request. The current time is needed because that header may hold a date instead of a number of
  // seconds.
  lastAnswer_ = {.status = response->status,
                 .retryAfter = retryAfter(response->headers, systemClock().now())};
  // Only 200 itself counts as success; a 201 or 204 becomes an error like any other status.
  const bool accepted = response->status == 200 || (call.acceptNotFound && response->status == 404);
  if (!accepted) {
    return std::unexpected(Error{.message = fmt::format("{}: {} - {}", call.errorPrefix,
                                                        response->statusText, response->body),
                                 .kind = ErrorKind::refusedByServer,
                                 .httpStatus = response->status});
  }
  return response;
}

template <class T>
Status Client::post(const Uuid& agentId, const char* endpoint, const T& report, const char* prefix,
                    bool acceptNotFound) {
  auto body = json::encode(report);
  // Nothing has been sent at this point, so lastAnswer_ still describes the request before this
  // one.
  if (!body) return std::unexpected(body.error());
  auto response = send({.method = "POST",
                        .path = agentPath(agentId, endpoint),
                        .agentScoped = true,
                        .body = std::move(*body),
                        .errorPrefix = prefix,
                        .acceptNotFound = acceptNotFound});
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<model::RegisterResponse> Client::registerAgent(const model::RegisterRequest& request) {
  auto body = json::encode(request);
  if (!body) return std::unexpected(body.error());
  auto response = send({.method = "POST",
                        .path = "/api/v1/agents/register",
                        .agentScoped = false,
                        .body = std::move(*body),
                        .errorPrefix = "registration failed"});
  if (!response) return std::unexpected(response.error());
  auto answer = json::decodeFirstValue<model::RegisterResponse>(response->body);
  if (!answer) return std::unexpected(answer.error());
  // Replaced only once the whole answer has decoded. It is copied, not moved, because the caller
  // receives the answer with its token too.
  token_ = answer->token;
  return answer;
}

// The refresh token travels in the body and stands in for the bearer token, which this call does
// not send.
Status Client::renewToken(const Uuid& agentId, const std::string& refreshToken) {
  auto body = json::encode(model::TokenRenewalRequest{agentId, refreshToken});
  if (!body) return std::unexpected(body.error());
  auto response = send({.method = "POST",
                        .path = "/api/v1/agents/renew",
                        .agentScoped = false,
                        .body = std::move(*body),
                        .errorPrefix = "token renewal failed"});
  if (!response) return std::unexpected(response.error());
  auto answer = json::decodeFirstValue<model::TokenRenewalResponse>(response->body);
  if (!answer) return std::unexpected(answer.error());
  token_ = answer->token;  // even when empty: the server said so
  return {};
}

Result<std::vector<model::Command>> Client::getCommands(
    const Uuid& agentId, const std::optional<model::SystemMetrics>& metrics) {
  // Without metrics the body stays unset, and send then leaves out the Content-Type header as
  // well.
  std::optional<std::string> body;
  if (metrics) {
    auto encoded = json::encode(*metrics);
    if (!encoded) return std::unexpected(encoded.error());
    body = std::move(*encoded);
  }
  auto response = send({.method = "GET",
                        .path = agentPath(agentId, "commands"),
                        .agentScoped = true,
                        .body = std::move(body),
                        .errorPrefix = "failed to get commands"});
  if (!response) return std::unexpected(response.error());
  auto answer = json::decodeFirstValue<model::CommandsResponse>(response->body);
  if (!answer) return std::unexpected(answer.error());
  // An answer without this block leaves the earlier polling settings in place.
  if (answer->rapidPolling) {
    // A block whose time does not parse is passed over.
    if (auto until = parseRfc3339(answer->rapidPolling->until)) {
      // Both fields change together, so the flag is never paired with the end time of another
      // answer.
      rapidPollingEnabled_ = answer->rapidPolling->enabled;
      rapidPollingUntil_ = *until;
    }
  }
  // A missing command list is a normal answer and gives an empty vector, not an error.
  return std::move(answer->commands).value_or(std::vector<model::Command>{});
}

// Goes through sendReport, so a fresh report and a body made earlier take the same path. The
// answer is dropped from the result but can still be read through lastAnswer().
template <class T>
Status Client::report(const Uuid& agentId, ReportKind kind, const T& report) {
  auto body = json::encode(report);
  if (!body) return std::unexpected(body.error());
  return sendReport(agentId, kind, *body).status;
}

Status Client::reportUpdates(const Uuid& agentId, const model::UpdateReport& report) {
  // this-> is required, because the parameter named report hides the member function.
  return this->report(agentId, ReportKind::updates, report);
}

Status Client::reportLog(const Uuid& agentId, const model::LogReport& report) {
  return this->report(agentId, ReportKind::log, report);
}

Status Client::reportDependencies(const Uuid& agentId, const model::DependencyReport& report) {
  return this->report(agentId, ReportKind::dependencies, report);
}

// The body is sent without being parsed or checked, so it must already be JSON that fits the kind.
ReportDelivery Client::sendReport(const Uuid& agentId, ReportKind kind, const std::string& body) {
  const ReportEndpoint& target = endpointOf(kind);
  auto response = send({.method = "POST",
                        .path = agentPath(agentId, target.endpoint),
                        .agentScoped = true,
                        .body = body,
                        .errorPrefix = target.errorPrefix});
  if (!response) {
    // send has just set lastAnswer_, so the copy belongs to this request; its status is 0 if no
    // answer came.
    return ReportDelivery{.status = std::unexpected(response.error()), .answer = lastAnswer_};
  }
  return ReportDelivery{.status = {}, .answer = lastAnswer_};
}

// The final argument makes a 404 count as success, though lastAnswer() still shows 404 afterwards.
Status Client::reportSystemInfo(const Uuid& agentId, const model::SystemInfoReport& report) {
  return post(agentId, "system-info", report, "failed to report system info", true);
}

}  // namespace halvane::client
