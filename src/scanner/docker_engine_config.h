#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace halvane::scanner {

// The Engine's local socket, used when DOCKER_HOST is unset or empty.
inline constexpr std::string_view kDefaultDockerHost = "unix:///var/run/docker.sock";

// How to reach a Docker Engine.
struct DockerEngineConfig {
  // The endpoint as DOCKER_HOST gives it (or the default), for messages.
  std::string host;
  // For unix://, the socket; requests then name baseUrl but go through it.
  std::string socketPath;
  // "http://docker" for a socket, "http://HOST:PORT" or, with TLS,
  // "https://HOST:PORT", perhaps with a base path.
  std::string baseUrl;
  // A version pinned by DOCKER_API_VERSION; empty to negotiate.
  std::string apiVersion;
  // TLS: the authority that signed the Engine's certificate, and the client
  // certificate and key presented to it; empty without TLS.
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};

// The endpoint of a DOCKER_HOST value: "unix:///path" (an empty path means
// the default socket) or "tcp://HOST[:PORT][/path]" (host localhost and port
// 2375, or 2376 with TLS, when left out). TLS applies to tcp only. Errors:
// "unsupported DOCKER_HOST protocol: ..." or "invalid DOCKER_HOST: ...".
Result<DockerEngineConfig> parseDockerHost(std::string_view host, bool tls);

// The configuration the docker command-line tool takes from the environment:
// DOCKER_HOST; DOCKER_API_VERSION; DOCKER_TLS_VERIFY (any non-empty value:
// TLS with the server's certificate verified) with ca.pem, cert.pem and
// key.pem from DOCKER_CERT_PATH, else from DOCKER_CONFIG, else ~/.docker.
// Reads no socket. Errors: parseDockerHost's, or a missing ca.pem, or only
// one of cert.pem and key.pem.
Result<DockerEngineConfig> engineConfigFromEnvironment();

}  // namespace halvane::scanner
