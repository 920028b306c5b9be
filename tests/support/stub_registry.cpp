/*
 * Scripts a TLS test server to answer like a container registry, and builds the endpoint settings
 * that make a client treat it as a plain registry or as Docker Hub. Tests register manifests with
 * serveManifest(), let the client run, and then count what arrived.
 */
#include "support/stub_registry.h"

#include <fmt/format.h>

namespace halvane::testing {

// The server takes the certificate paths, so certificates_ has to stay declared before server_.
StubRegistry::StubRegistry()
    : server_(TestServer::Tls{certificates_.server().certFile, certificates_.server().keyFile}) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    env_.unset(name);
  }
}

std::string StubRegistry::host() const {
  return fmt::format("127.0.0.1:{}", server_.port());
}

// Names under .invalid are reserved and never resolve, so a lookup meant for Docker Hub fails
// instead of leaving the machine.
scanner::RegistryEndpoints StubRegistry::endpoints() const {
  return {.dockerHubRegistry = "hub.invalid",
          .tokenUrl = "https://hub.invalid/token",
          .tokenService = "registry.docker.io",
          .caFile = caFile()};
}

scanner::RegistryEndpoints StubRegistry::hubEndpoints() const {
  return {.dockerHubRegistry = host(),
          .tokenUrl = server_.url() + "/token",
          .tokenService = "registry.docker.io",
          .caFile = caFile()};
}

// Repository "library/app" with reference "1.0" is served at /v2/library/app/manifests/1.0.
void StubRegistry::serveManifest(std::string_view repository, std::string_view reference,
                                 std::string_view digest, std::string_view mediaType,
                                 std::string body) {
  const std::string path = fmt::format("/v2/{}/manifests/{}", repository, reference);
  Reply reply = Reply::code(200, std::move(body))
                    .header("Docker-Content-Digest", std::string(digest))
                    .header("Content-Type", std::string(mediaType));
  server_.reply("HEAD", path, reply);
  server_.reply("GET", path, reply);
}

// The method must match exactly, as in "HEAD"; requests by tag and by digest both count.
std::size_t StubRegistry::manifestRequests(std::string_view method) const {
  std::size_t count = 0;
  for (const RecordedRequest& request : server_.requests()) {
    if (request.method == method && request.path.find("/manifests/") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace halvane::testing
