#pragma once

// The records of the admin interface that the server and the admin commands
// share.

#include <optional>
#include <string>

#include "platform/json/json.h"

namespace halvane::devserver {

// The body of a request to queue a command; the server assigns the identifier.
struct QueueRequest {
  std::string type;
  std::optional<json::Object> params;
};

constexpr auto jsonFields(json::Tag<QueueRequest>) {
  return std::tuple{json::field("type", &QueueRequest::type),
                    json::field("params", &QueueRequest::params)};
}

}  // namespace halvane::devserver
