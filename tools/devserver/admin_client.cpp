/*
 * Carries out the queue and show subcommands as HTTP calls to a running server. Arguments are
 * checked and turned into a path and JSON body first; send() then reads the admin token from the
 * state file and makes the request. Failures travel back as the error of a Result, so a caller
 * prints either the answer or one message.
 */
#include "devserver/admin_client.h"

#include <httplib.h>

#include "devserver/admin_records.h"
#include "devserver/params.h"
#include "devserver/state.h"
#include "model/records.h"
#include "platform/base/uuid.h"

namespace halvane::devserver {
namespace {

// The admin token lives in the state file, which only its owner can read.
Result<std::string> adminToken(const std::string& statePath) {
  auto state = loadState(statePath);
  if (!state) return std::unexpected(state.error());
  if (state->adminToken.empty()) {
    return fail("no admin token in {}: start the server with this state file first", statePath);
  }
  return state->adminToken;
}

// The path gets the parsed identifier's own text rather than the raw argument, so a stray slash or
// "?" cannot change which endpoint is called.
Result<std::string> canonicalAgent(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) return fail("{} is not an agent identifier", text);
  return id->toString();
}

// Sends one admin request and returns the body of a 200 answer.
Result<std::string> send(const Options& options, const std::string& method, const std::string& path,
                         const std::string& body = {}) {
  auto token = adminToken(options.statePath);
  if (!token) return std::unexpected(token.error());
  httplib::Client client(options.serverUrl);
  // Checked before the client is used, so a malformed URL gets its own message instead of a
  // connection error.
  if (!client.is_valid()) return fail("{} is not a server URL", options.serverUrl);
  // Seconds: up to 5 to connect, then up to 30 for a read.
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  client.set_bearer_token_auth(*token);
  httplib::Request request;
  request.method = method;
  request.path = path;
  if (!body.empty()) {
    request.body = body;
    request.set_header("Content-Type", "application/json");
  }
  auto result = client.send(request);
  if (!result) {
    return fail("cannot reach the server at {}: {}", options.serverUrl,
                httplib::to_string(result.error()));
  }
  // Other success codes count as failures too: a 204 would be reported with its status and body.
  if (result->status != 200) {
    return fail("the server answered {}: {}", result->status, result->body);
  }
  return result->body;
}

}  // namespace

Result<std::string> queueThroughServer(const Options& options) {
  auto agent = canonicalAgent(options.arguments.at(0));
  if (!agent) return std::unexpected(agent.error());
  // Needs at least two arguments, as the pairs start at the third: for ID, scan_updates, a=1 this
  // holds just "a=1".
  const std::vector<std::string> pairs(options.arguments.begin() + 2, options.arguments.end());
  auto params = parseParams(pairs);
  if (!params) return std::unexpected(params.error());
  auto body = json::encode(QueueRequest{.type = options.arguments.at(1), .params = *params});
  if (!body) return std::unexpected(body.error());
  auto answer = send(options, "POST", "/admin/v1/agents/" + *agent + "/commands", *body);
  if (!answer) return answer;
  auto command = json::decodeFirstValue<model::Command>(*answer);
  if (!command) return failWrapped("unexpected answer from the server", command.error());
  auto text = json::encode(*command, json::Style::indented);
  if (!text) return text;
  return *text + "\n";
}

Result<std::string> showThroughServer(const Options& options) {
  if (options.arguments.empty()) return send(options, "GET", "/admin/v1/state");
  auto agent = canonicalAgent(options.arguments.front());
  if (!agent) return std::unexpected(agent.error());
  return send(options, "GET", "/admin/v1/agents/" + *agent);
}

}  // namespace halvane::devserver
