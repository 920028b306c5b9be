/*
 * Turns the docker tool's environment variables into the settings of an Engine connection.
 * engineConfigFromEnvironment has parseDockerHost take the endpoint apart, then adds the pinned
 * version and, for TLS over tcp, the certificate paths; the first failure ends it. Certificate
 * files are only checked for existence here, so bad contents show up later, when a connection is
 * made.
 */
#include "scanner/docker_engine_config.h"

#include <cstdlib>

#include <fmt/format.h>
#include <unistd.h>

namespace halvane::scanner {

namespace {

// Unset and empty variables look the same to the callers. The null check is needed because a
// std::string cannot be made from a null pointer.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool fileExists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// Where the docker tool keeps its certificates.
std::string certificateDirectory() {
  std::string dir = environment("DOCKER_CERT_PATH");
  if (dir.empty()) dir = environment("DOCKER_CONFIG");
  if (dir.empty()) dir = environment("HOME") + "/.docker";
  return dir;
}

Status addCertificates(DockerEngineConfig& config) {
  const std::string dir = certificateDirectory();
  config.caFile = dir + "/ca.pem";
  if (!fileExists(config.caFile)) {
    return fail("could not read CA certificate \"{}\": no such file", config.caFile);
  }
  const std::string cert = dir + "/cert.pem";
  const std::string key = dir + "/key.pem";
  const bool haveCert = fileExists(cert);
  // True when exactly one of the two files exists. With neither, the connection goes without a
  // client certificate.
  if (haveCert != fileExists(key)) {
    return fail("TLS client certificate needs both cert.pem and key.pem in \"{}\"", dir);
  }
  if (haveCert) {
    config.certFile = cert;
    config.keyFile = key;
  }
  return {};
}

}  // namespace

Result<DockerEngineConfig> parseDockerHost(std::string_view host, bool tls) {
  DockerEngineConfig config{.host = std::string(host)};
  std::size_t scheme = host.find("://");
  if (scheme == std::string_view::npos) return fail("invalid DOCKER_HOST: \"{}\"", host);
  std::string_view protocol = host.substr(0, scheme);
  std::string_view address = host.substr(scheme + 3);

  if (protocol == "unix") {
    config.socketPath = address.empty() ? std::string(kDefaultDockerHost.substr(7)) : address;
    config.baseUrl = "http://docker";
    return config;
  }
  if (protocol != "tcp") return fail("unsupported DOCKER_HOST protocol: \"{}\"", host);

  std::string_view path;
  if (std::size_t slash = address.find('/'); slash != std::string_view::npos) {
    path = address.substr(slash);
    address = address.substr(0, slash);
  }
  // Request paths begin with "/" and are appended to baseUrl, so "/base/" must become "/base" to
  // avoid a double slash; a lone "/" becomes empty.
  while (path.ends_with('/'))
    path.remove_suffix(1);
  std::string hostPart(address);
  std::string port = tls ? "2376" : "2375";
  // The port follows the last ":", unless that lies inside "[...]" (IPv6).
  if (std::size_t colon = address.rfind(':');
      colon != std::string_view::npos && address.find(']', colon) == std::string_view::npos) {
    // For "[::1]:2375" this leaves "[::1]"; plain "[::1]" does not get here, as a "]" follows its
    // last colon.
    hostPart = address.substr(0, colon);
    // "host:" with nothing after the colon keeps the default port.
    if (colon + 1 < address.size()) port = address.substr(colon + 1);
  }
  if (hostPart.empty()) hostPart = "localhost";
  // In the URL built below, "@" would turn what precedes it into user information, and "?" or "#"
  // would cut the host short.
  if (hostPart.find_first_of("@?#") != std::string::npos ||
      port.find_first_not_of("0123456789") != std::string::npos) {
    return fail("invalid DOCKER_HOST: \"{}\"", host);
  }
  config.baseUrl = fmt::format("{}://{}:{}{}", tls ? "https" : "http", hostPart, port, path);
  return config;
}

Result<DockerEngineConfig> engineConfigFromEnvironment() {
  std::string host = environment("DOCKER_HOST");
  if (host.empty()) host = kDefaultDockerHost;
  const bool tls = !environment("DOCKER_TLS_VERIFY").empty();
  auto config = parseDockerHost(host, tls);
  if (!config) return config;
  config->apiVersion = environment("DOCKER_API_VERSION");
  // A unix socket needs no certificates, even with DOCKER_TLS_VERIFY set.
  if (tls && config->socketPath.empty()) {
    auto added = addCertificates(*config);
    if (!added) return std::unexpected(added.error());
  }
  return config;
}

}  // namespace halvane::scanner
