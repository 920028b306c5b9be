#pragma once

#include <optional>
#include <string>

#include "support/server_stream.h"
#include "support/test_server.h"

namespace halvane::testing {

// Reads the next HTTP/1.1 request from the stream. `buffer` holds bytes
// already read and keeps those of a following request. Fills all but the
// connection members. nullopt at the end of the stream, for a request that
// cannot be parsed, and for a body without Content-Length (chunked).
std::optional<RecordedRequest> readRequest(ServerStream& stream, std::string& buffer);

// True when the connection ends after answering the request.
bool closesAfter(const RecordedRequest& request);

// The bytes of a normal reply to the request.
std::string formatReply(const Reply& reply, const RecordedRequest& request, bool close);

}  // namespace halvane::testing
