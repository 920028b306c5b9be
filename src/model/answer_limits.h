#pragma once

// The largest answer body each of the agent's HTTP clients accepts, all in one
// place. An answer beyond its client's limit ends the request with "response
// body larger than N bytes" before it can take the host's memory (reading
// turns every byte of JSON into a tree many times its size). Any other client
// keeps the HTTP layer's default, kDefaultMaxBodyBytes.

#include <cstddef>

namespace halvane::model::answer_limits {

// The server's agent API: registration, tokens, commands. A check-in with a
// hundred commands is some twenty kilobytes.
inline constexpr std::size_t kServerApi = std::size_t{4} << 20;

// Registry manifests, indexes and token answers: registries themselves keep
// manifests within 4 MiB.
inline constexpr std::size_t kRegistry = std::size_t{4} << 20;

// The local Docker Engine, whose container list grows with the host.
inline constexpr std::size_t kDockerEngine = std::size_t{64} << 20;

}  // namespace halvane::model::answer_limits
