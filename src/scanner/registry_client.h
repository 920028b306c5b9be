#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "packages/image_reference.h"
#include "platform/base/error.h"
#include "scanner/http_client_pool.h"
#include "scanner/manifest_cache.h"

namespace halvane::scanner {

// The time one registry or token request may take, connection to last byte.
inline constexpr std::chrono::seconds kRegistryTimeout{30};
// How long a registry's answer for a tag is reused.
inline constexpr std::chrono::minutes kManifestCacheLifetime{5};

// Where Docker Hub is. The defaults are its public endpoints; tests point
// them at local servers.
struct RegistryEndpoints {
  // The registry of names without a registry part.
  std::string dockerHubRegistry = "registry-1.docker.io";
  // The token service, asked for an anonymous pull token for Docker Hub.
  std::string tokenUrl = "https://auth.docker.io/token";
  // The "service" parameter of a token request.
  std::string tokenService = "registry.docker.io";
  // When set, these authorities are trusted instead of the system's.
  std::string caFile{};
};

// What a registry gives for a tag.
struct RemoteDigest {
  // The digest of the manifest or index the tag names; from a registry that
  // sends no Docker-Content-Digest, the digest of the manifest's config.
  std::string digest;
  bool isConfigDigest = false;
  // The answer's Content-Type; empty when the registry gave none.
  std::string mediaType;
  // Whether the manifest of this build's platform was looked for: the
  // index's entry for it, or the tag's manifest itself. Its digest is empty
  // when an index has no such entry.
  bool platformKnown = false;
  std::string platformDigest;
  // Whether that manifest's config digest (an image ID) was learnt.
  bool configKnown = false;
  std::string platformConfigDigest;

  friend bool operator==(const RemoteDigest&, const RemoteDigest&) = default;
};

// How much of a tag's answer a lookup needs.
enum class Detail {
  digest,            // the tag's digest only: a HEAD request when it suffices
  platformManifest,  // also the platform's manifest digest: the tag's body
  platformConfig,    // also that manifest's config digest: perhaps its body too
};

// Asks container registries (registry HTTP API v2, over HTTPS with verified
// certificates) which digest a tag has now. Fetches an anonymous pull token
// for Docker Hub; no other authentication. Successful answers are cached for
// five minutes; failures are not. Safe to use from several threads; no lock
// is held during a request.
class RegistryClient {
 public:
  explicit RegistryClient(RegistryEndpoints endpoints = {},
                          SteadyClock clock = &std::chrono::steady_clock::now);
  RegistryClient(const RegistryClient&) = delete;
  RegistryClient& operator=(const RegistryClient&) = delete;

  // What the registry gives for the tag of `imageName` (a name without tag),
  // at least the given detail: from the cache when it holds that much, else
  // from the registry (and then cached). Errors: "failed to get auth token: "
  // or "failed to fetch manifest: " and the cause.
  Result<RemoteDigest> lookUp(std::string_view imageName, std::string_view tag, Detail detail);

  // The registry and repository of a name without tag.
  packages::RepositoryName parseImageName(std::string_view imageName) const;

  // A pull token for Docker Hub; an empty token for any other registry.
  Result<std::string> getAuthToken(std::string_view registry, std::string_view repository);

  // An anonymous pull token for the repository from the token service: its
  // "token", else its "access_token" (perhaps empty). Errors: the transport's,
  // "failed to decode token response: " and the cause, or "auth request failed
  // with status N: BODY".
  Result<std::string> getDockerHubToken(std::string_view repository);

  // The tag's digest: the Docker-Content-Digest of a HEAD request or, when
  // that has none, of a GET, or else the config digest in the GET's body.
  // Errors: the transport's, "rate limited by registry (429 Too Many
  // Requests)", "unauthorized: authentication failed for REGISTRY/REPO:TAG",
  // "manifest request failed with status N: BODY" (empty after a HEAD),
  // "failed to decode manifest: " and the cause, or "manifest does not
  // contain a config digest".
  Result<std::string> fetchManifestDigest(std::string_view registry, std::string_view repository,
                                          std::string_view tag, std::string_view token);

  const RegistryEndpoints& endpoints() const { return endpoints_; }
  ManifestCache<RemoteDigest>& manifestCache() { return cache_; }

 private:
  struct ManifestAnswer;

  Result<RemoteDigest> fetch(const packages::RepositoryName& name, std::string_view tag,
                             std::string_view token, Detail detail);
  Result<ManifestAnswer> requestManifest(std::string_view method,
                                         const packages::RepositoryName& name,
                                         std::string_view reference, std::string_view token);
  Status learnPlatformConfig(const packages::RepositoryName& name, std::string_view token,
                             RemoteDigest& remote);

  RegistryEndpoints endpoints_;
  HttpClientPool http_;
  ManifestCache<RemoteDigest> cache_;
};

}  // namespace halvane::scanner
