/*
 * Binds the agents' HTTP routes to the store. Handlers turn away a wrong method first, then
 * establish who is asking, then decode the body, and leave the state change and its result to the
 * store. Check-ins and reports authenticate with the bearer token of the agent named in the path,
 * while register and renew work from the body alone. A GET with a body is delivered to the Post
 * handlers, which is why they test for it.
 */
#include <algorithm>

#include "devserver/api.h"
#include "devserver/http_reply.h"
#include "model/records.h"

namespace halvane::devserver {
namespace {

// The group captures one path segment: with "/logs" appended, "/api/v1/agents/abc/logs" yields
// "abc". It accepts text that is no identifier, so agentInPath() still has to be checked.
constexpr char kAgentPath[] = R"(/api/v1/agents/([^/]+))";

// Serves POST {agent}/{suffix}: checks the token before the body is read,
// then keeps the report.
template <class Report>
void addReportRoute(HttpServer& server, Store& store, const char* suffix,
                    const std::vector<std::string>& refusedKinds) {
  // The suffix must begin with a slash; adding 1 skips it, so "/updates" is looked up as
  // "updates". The outcome is fixed when the route is added, and later changes to the list have no
  // effect.
  const bool refused =
      std::find(refusedKinds.begin(), refusedKinds.end(), suffix + 1) != refusedKinds.end();
  server.Post(std::string(kAgentPath) + suffix, [&store, refused](const httplib::Request& request,
                                                                  httplib::Response& response) {
    if (HttpServer::isGetWithBody(request)) {
      return answerError(response, ApiError{405, "method not allowed"});
    }
    // Comes before the token check, so a refused kind answers 503 even to a caller with a bad
    // token.
    if (refused) {
      return answerError(response, ApiError{503, "refusing these reports (--refuse-reports)"});
    }
    auto agent = agentInPath(request);
    if (!agent) return answerError(response, agent.error());
    const std::string token = bearerToken(request);
    if (auto access = store.checkAccess(*agent, token); !access) {
      return answerError(response, access.error());
    }
    // Decoded after the access check, so a malformed report with a wrong token gets 401, not 400.
    auto report = decodeBody<Report>(request);
    if (!report) return answerError(response, report.error());
    answer(response, store.addReport(*agent, token, std::move(*report)));
  });
}

// Shared by both check-in routes; withBody tells whether the request's body is looked at.
void checkIn(Store& store, const httplib::Request& request, httplib::Response& response,
             bool withBody) {
  auto agent = agentInPath(request);
  if (!agent) return answerError(response, agent.error());
  const std::string token = bearerToken(request);
  if (auto access = store.checkAccess(*agent, token); !access) {
    return answerError(response, access.error());
  }
  std::optional<model::SystemMetrics> metrics;
  // An empty body means no metrics. One that fails to decode ends the request here, before the
  // store's checkIn() could hand out commands that the agent would then not receive.
  if (withBody && !request.body.empty()) {
    auto decoded = decodeBody<model::SystemMetrics>(request);
    if (!decoded) return answerError(response, decoded.error());
    metrics = std::move(*decoded);
  }
  answer(response, store.checkIn(*agent, token, std::move(metrics)));
}

}  // namespace

// The handlers keep a reference to the store, so it must outlive the server's use of them.
void addAgentApi(HttpServer& server, Store& store, const std::vector<std::string>& refused) {
  // Asks for no token, since the caller has none until this answer.
  server.Post("/api/v1/agents/register",
              [&store](const httplib::Request& request, httplib::Response& response) {
                if (HttpServer::isGetWithBody(request)) {
                  return answerError(response, ApiError{405, "method not allowed"});
                }
                auto body = decodeBody<model::RegisterRequest>(request);
                if (!body) return answerError(response, body.error());
                answer(response, store.registerAgent(std::move(*body)));
              });
  // The refresh token in the body is the credential here, so an agent whose access token has
  // expired can still renew.
  server.Post("/api/v1/agents/renew",
              [&store](const httplib::Request& request, httplib::Response& response) {
                if (HttpServer::isGetWithBody(request)) {
                  return answerError(response, ApiError{405, "method not allowed"});
                }
                auto body = decodeBody<model::TokenRenewalRequest>(request);
                if (!body) return answerError(response, body.error());
                answer(response, store.renewToken(*body));
              });

  const std::string commands = std::string(kAgentPath) + "/commands";
  server.Get(commands, [&store](const httplib::Request& request, httplib::Response& response) {
    checkIn(store, request, response, false);
  });
  // A check-in with metrics: a GET with a body, which arrives here.
  server.Post(commands, [&store](const httplib::Request& request, httplib::Response& response) {
    // A genuine POST is turned away, as just the GET form is a check-in.
    if (!HttpServer::isGetWithBody(request)) {
      return answerError(response, ApiError{405, "the check-in is a GET request"});
    }
    checkIn(store, request, response, true);
  });

  addReportRoute<model::UpdateReport>(server, store, "/updates", refused);
  addReportRoute<model::LogReport>(server, store, "/logs", refused);
  addReportRoute<model::DependencyReport>(server, store, "/dependencies", refused);
  addReportRoute<model::SystemInfoReport>(server, store, "/system-info", refused);
}

}  // namespace halvane::devserver
