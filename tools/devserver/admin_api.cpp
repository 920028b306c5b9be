/*
 * Puts the operators' routes on the server, each wrapped in one guard that settles method and
 * token before the handler runs. The handlers take the agent from the path, hand the work to the
 * Store and write its result or error as the reply. They hold the Store by reference, so it must
 * outlive the routes.
 */
#include "devserver/admin_records.h"
#include "devserver/api.h"
#include "devserver/http_reply.h"

namespace halvane::devserver {
namespace {

// Wraps a handler so that it runs only for the admin token; agent tokens are
// different random values and never pass.
template <class Handler>
httplib::Server::Handler adminOnly(Store& store, Handler handler) {
  return [&store, handler](const httplib::Request& request, httplib::Response& response) {
    // A GET that carries a body is routed to the Post handlers, so without this check it could
    // queue a command.
    if (HttpServer::isGetWithBody(request)) {
      return answerError(response, ApiError{405, "method not allowed"});
    }
    if (!store.isAdminToken(bearerToken(request))) {
      return answerError(response, ApiError{401, "admin token required"});
    }
    handler(request, response);
  };
}

}  // namespace

void addAdminApi(HttpServer& server, Store& store) {
  server.Get("/admin/v1/state",
             adminOnly(store, [&store](const httplib::Request&, httplib::Response& response) {
               answerJson(response, store.view(), json::Style::indented);
             }));
  server.Get(
      R"(/admin/v1/agents/([^/]+))",
      adminOnly(store, [&store](const httplib::Request& request, httplib::Response& response) {
        auto agent = agentInPath(request);
        if (!agent) return answerError(response, agent.error());
        answer(response, store.viewAgent(*agent), json::Style::indented);
      }));
  server.Post(
      R"(/admin/v1/agents/([^/]+)/commands)",
      adminOnly(store, [&store](const httplib::Request& request, httplib::Response& response) {
        auto agent = agentInPath(request);
        if (!agent) return answerError(response, agent.error());
        // The body is decoded only once the path has given an agent, so a bad identifier is
        // reported ahead of a bad body.
        auto body = decodeBody<QueueRequest>(request);
        if (!body) return answerError(response, body.error());
        // Params may be left out: {"type":"scan_updates"} queues the command with an empty object.
        answer(response, store.queueCommand(*agent, std::move(body->type),
                                            body->params.value_or(json::Object{})));
      }));
}

}  // namespace halvane::devserver
