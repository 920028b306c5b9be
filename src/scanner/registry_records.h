#pragma once

// The JSON answers of the Docker Hub token service and of a registry's
// manifest requests, as far as the agent reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/base/time.h"
#include "platform/json/json.h"

namespace halvane::scanner {

struct DockerHubTokenResponse {
  std::string token;
  std::string accessToken;
  int64_t expiresIn = 0;
  Timestamp issuedAt;
};

constexpr auto jsonFields(json::Tag<DockerHubTokenResponse>) {
  return std::tuple{json::field("token", &DockerHubTokenResponse::token),
                    json::field("access_token", &DockerHubTokenResponse::accessToken),
                    json::field("expires_in", &DockerHubTokenResponse::expiresIn),
                    json::field("issued_at", &DockerHubTokenResponse::issuedAt)};
}

struct ManifestConfig {
  std::string digest;
};

constexpr auto jsonFields(json::Tag<ManifestConfig>) {
  return std::tuple{json::field("digest", &ManifestConfig::digest)};
}

struct ManifestPlatform {
  std::string architecture;
  std::string os;
  std::string variant;
};

constexpr auto jsonFields(json::Tag<ManifestPlatform>) {
  return std::tuple{json::field("architecture", &ManifestPlatform::architecture),
                    json::field("os", &ManifestPlatform::os),
                    json::field("variant", &ManifestPlatform::variant)};
}

// One entry of an image index or manifest list.
struct ManifestDescriptor {
  std::string mediaType;
  std::string digest;
  ManifestPlatform platform;
};

constexpr auto jsonFields(json::Tag<ManifestDescriptor>) {
  return std::tuple{json::field("mediaType", &ManifestDescriptor::mediaType),
                    json::field("digest", &ManifestDescriptor::digest),
                    json::field("platform", &ManifestDescriptor::platform)};
}

// An image manifest (with its config descriptor) or an index (with its
// entries): both are read into this one record.
struct ManifestResponse {
  int64_t schemaVersion = 0;
  std::string mediaType;
  ManifestConfig config;
  std::optional<std::vector<ManifestDescriptor>> manifests;
};

constexpr auto jsonFields(json::Tag<ManifestResponse>) {
  return std::tuple{json::field("schemaVersion", &ManifestResponse::schemaVersion),
                    json::field("mediaType", &ManifestResponse::mediaType),
                    json::field("config", &ManifestResponse::config),
                    json::field("manifests", &ManifestResponse::manifests)};
}

// The media types a manifest request accepts: indexes and lists first, so a
// registry hands over the multi-platform document the Engine pulled by.
inline constexpr std::string_view kOciImageIndex = "application/vnd.oci.image.index.v1+json";
inline constexpr std::string_view kDockerManifestList =
    "application/vnd.docker.distribution.manifest.list.v2+json";
inline constexpr std::string_view kDockerManifest =
    "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr std::string_view kOciImageManifest = "application/vnd.oci.image.manifest.v1+json";

// The Accept header of every manifest request: the four types above.
std::string manifestAcceptHeader();

// True when a Content-Type (parameters allowed) names an index or a list.
bool isIndexMediaType(std::string_view contentType);

// The digest of the index entry for the platform (os, architecture and, when
// both give one, variant), passing over attestations (unknown/unknown);
// empty when the index has no such entry.
std::string platformEntryDigest(const std::vector<ManifestDescriptor>& entries, std::string_view os,
                                std::string_view architecture, std::string_view variant = {});

}  // namespace halvane::scanner
