#pragma once

#include <string>
#include <vector>

#include "devserver/http_server.h"
#include "devserver/store.h"

namespace halvane::devserver {

// Serves the agent API under /api/v1/agents: register, renew, the check-in
// (GET .../{id}/commands, with or without a metrics body) and the four
// reports (POST .../{id}/updates, logs, dependencies, system-info). Reports
// of the `refused` kinds are answered with 503 before anything is read.
void addAgentApi(HttpServer& server, Store& store, const std::vector<std::string>& refused = {});

// Serves the operators' interface under /admin/v1, open only to the admin
// token: GET /admin/v1/state, GET /admin/v1/agents/{id} and
// POST /admin/v1/agents/{id}/commands with a QueueRequest.
void addAdminApi(HttpServer& server, Store& store);

}  // namespace halvane::devserver
