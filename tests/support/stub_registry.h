#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "scanner/registry_client.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/test_server.h"

namespace halvane::testing {

// A container registry for tests: HTTPS on 127.0.0.1 with a throw-away CA,
// scripted answers and recorded requests. It can stand in for Docker Hub
// and its token service (at /token) too. Proxy variables are unset while it
// lives, so requests go straight to it.
class StubRegistry {
 public:
  StubRegistry();

  TestServer& server() { return server_; }
  const TestServer& server() const { return server_; }
  // "127.0.0.1:PORT": the registry part of names that live here.
  std::string host() const;
  const std::string& caFile() const { return certificates_.caFile(); }
  // The same CA in a hashed directory, as SSL_CERT_DIR wants it.
  const std::string& caDirectory() const { return certificates_.caDirectory(); }

  // Endpoints under which this server is just a registry; Docker Hub is a
  // host that does not exist.
  scanner::RegistryEndpoints endpoints() const;
  // Endpoints under which this server is Docker Hub and its token service.
  scanner::RegistryEndpoints hubEndpoints() const;

  // Serves a manifest under the reference (a tag or a digest): HEAD and GET
  // answer 200 with the digest in Docker-Content-Digest, the media type as
  // Content-Type and the body (HEAD without it).
  void serveManifest(std::string_view repository, std::string_view reference,
                     std::string_view digest, std::string_view mediaType, std::string body = "{}");

  // How many requests of the method for manifests arrived.
  std::size_t manifestRequests(std::string_view method) const;

 private:
  ScopedEnv env_;
  TestCertificates certificates_;
  TestServer server_;
};

}  // namespace halvane::testing
