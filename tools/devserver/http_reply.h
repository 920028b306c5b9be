#pragma once

// Reading requests and writing answers, shared by the agent and admin APIs.

#include <string>

#include <httplib.h>

#include "devserver/store.h"
#include "platform/base/uuid.h"
#include "platform/json/json.h"

namespace halvane::devserver {

// The token of an "Authorization: Bearer ..." header, or empty text.
std::string bearerToken(const httplib::Request& request);

// The agent identifier of the path's first capture; 404 when it is not one.
Reply<Uuid> agentInPath(const httplib::Request& request);

// Answers with the error's status and its message as a text body.
void answerError(httplib::Response& response, const ApiError& error);

// The usual body for an error status that a handler left without one.
std::string describeStatus(int status);

// Decodes the request body, which must hold exactly one JSON value of the
// record's shape; 400 with the reader's message otherwise.
template <class T>
Reply<T> decodeBody(const httplib::Request& request) {
  auto decoded = json::decodeDocument<T>(request.body);
  if (!decoded) {
    return std::unexpected(
        ApiError{400, fmt::format("invalid request body: {}", decoded.error().message)});
  }
  return std::move(*decoded);
}

// Answers 200 with the value as JSON (500 if it cannot be written).
template <class T>
void answerJson(httplib::Response& response, const T& value,
                json::Style style = json::Style::compact) {
  auto text = json::encode(value, style);
  if (!text) return answerError(response, ApiError{500, text.error().message});
  if (style == json::Style::indented) *text += '\n';
  response.status = 200;
  response.set_content(*text, "application/json");
}

// Answers with the reply's value, or its error.
template <class T>
void answer(httplib::Response& response, const Reply<T>& reply,
            json::Style style = json::Style::compact) {
  if (!reply) return answerError(response, reply.error());
  if constexpr (std::is_void_v<T>) {
    response.status = 200;
  } else {
    answerJson(response, *reply, style);
  }
}

}  // namespace halvane::devserver
