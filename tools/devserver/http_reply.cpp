#include "devserver/http_reply.h"

#include "platform/base/text.h"

namespace halvane::devserver {

std::string bearerToken(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  // The scheme is matched in any letter case, so "BEARER  abc " gives "abc". A header that is
  // missing or too short gives empty text.
  if (header.size() < kScheme.size() ||
      text::toLower(header.substr(0, kScheme.size())) != kScheme) {
    return {};
  }
  return std::string(text::trimSpace(std::string_view(header).substr(kScheme.size())));
}

Reply<Uuid> agentInPath(const httplib::Request& request) {
  const std::string text = request.matches.size() > 1 ? request.matches[1].str() : std::string();
  auto id = Uuid::parse(text);
  // The all-zero identifier is refused like a malformed one.
  if (!id || id->isNil()) return std::unexpected(ApiError{404, "unknown agent " + text});
  return *id;
}

void answerError(httplib::Response& response, const ApiError& error) {
  response.status = error.status;
  response.set_content(error.message, "text/plain; charset=utf-8");
}

std::string describeStatus(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 413:
      return "request body too large";
    case 500:
      return "internal error";
    default:
      return fmt::format("error {}", status);
  }
}

}  // namespace halvane::devserver
