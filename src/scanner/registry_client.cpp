/*
 * Finds out which digests a registry gives for an image tag. A lookup tries the cache, then gets a
 * token, asks for the manifest, checks the digests and stores the answer, in that order, so that
 * nothing from a failed step is stored. One RemoteDigest is filled on the way: its known flags
 * record which questions have been answered, and a later lookup is served from the cache when they
 * cover what it asks. Failures travel up as error values, and lookUp puts the failed stage in
 * front.
 */
#include "scanner/registry_client.h"

#include <utility>

#include <fmt/format.h>

#include "model/answer_limits.h"
#include "platform/base/build_target.h"
#include "platform/base/quote.h"
#include "platform/json/json.h"
#include "scanner/registry_records.h"

namespace halvane::scanner {

namespace {

// The variant an index names for this build's processor, if it has one.
constexpr std::string_view buildVariant() {
  return kBuildArch == "arm64" ? std::string_view("v8") : std::string_view();
}

// A digest from the registry is checked before it is compared, cached or
// shown: anything else fails the lookup of this image.
Status checkDigest(std::string_view digest) {
  if (packages::isDigest(digest)) return {};
  return fail("registry gave an invalid digest: {}", quoted(digest));
}

// The digests the answer holds, each checked; empty ones were not learnt.
Status checkDigests(const RemoteDigest& remote) {
  for (const std::string* digest :
       {&remote.digest, &remote.platformDigest, &remote.platformConfigDigest}) {
    // The tag's own digest is checked even when empty, since a lookup is worth nothing without it.
    // The two platform digests may be empty, as when an index has no entry for this build.
    // Comparing addresses tells the first from the others.
    if (digest == &remote.digest || !digest->empty()) {
      if (auto ok = checkDigest(*digest); !ok) return ok;
    }
  }
  return {};
}

// Goes by the known flags, not by whether a digest is empty: an index without an entry for this
// platform gives platformKnown with an empty platformDigest, and that is a full answer which needs
// no new request.
bool satisfies(const RemoteDigest& remote, Detail detail) {
  switch (detail) {
    case Detail::digest:
      return true;
    case Detail::platformManifest:
      return remote.platformKnown;
    case Detail::platformConfig:
      return remote.configKnown;
  }
  return false;
}

}  // namespace

struct RegistryClient::ManifestAnswer {
  std::string digest;  // Docker-Content-Digest; empty when absent
  std::string contentType;
  std::string body;
};

// endpoints_ is declared before http_ and so filled first; caFile must be read from the member, as
// the parameter has been moved from by then.
RegistryClient::RegistryClient(RegistryEndpoints endpoints, SteadyClock clock)
    : endpoints_(std::move(endpoints)),
      http_(HttpClientOptions{.timeout = kRegistryTimeout,
                              .caFile = endpoints_.caFile,
                              .maxBodyBytes = model::answer_limits::kRegistry}),
      cache_(std::move(clock)) {}

packages::RepositoryName RegistryClient::parseImageName(std::string_view imageName) const {
  return packages::parseRepositoryName(imageName, endpoints_.dockerHubRegistry);
}

Result<RemoteDigest> RegistryClient::lookUp(std::string_view imageName, std::string_view tag,
                                            Detail detail) {
  const packages::RepositoryName name = parseImageName(imageName);
  const std::string key = fmt::format("{}/{}:{}", name.registry, name.repository, tag);
  // An entry that holds too little counts as a miss and is replaced by the fuller answer below:
  // after a digest lookup, one for platformManifest goes to the registry again. Threads that miss
  // at the same time each make their own requests.
  if (auto cached = cache_.get(key); cached && satisfies(*cached, detail)) return *cached;

  // One token serves the few requests of this lookup; none is kept longer.
  auto token = getAuthToken(name.registry, name.repository);
  if (!token) return failWrapped("failed to get auth token", token.error());
  auto remote = fetch(name, tag, *token, detail);
  if (remote) {
    // The check comes before the store, which keeps an invalid digest out of the cache. Turned
    // into an error here, it gets the same prefix as a failed request.
    if (auto valid = checkDigests(*remote); !valid) remote = std::unexpected(valid.error());
  }
  if (!remote) return failWrapped("failed to fetch manifest", remote.error());
  cache_.set(key, *remote, kManifestCacheLifetime);
  return remote;
}

Result<std::string> RegistryClient::getAuthToken(std::string_view registry,
                                                 std::string_view repository) {
  if (registry != endpoints_.dockerHubRegistry) return std::string();
  return getDockerHubToken(repository);
}

Result<std::string> RegistryClient::getDockerHubToken(std::string_view repository) {
  // The configured URL may already have a query: one ending in "/token" goes on with "?service=",
  // one ending in "/token?x=1" with "&service=".
  const char separator = endpoints_.tokenUrl.find('?') == std::string::npos ? '?' : '&';
  // The scope goes in as it stands: repository names hold only URL-safe
  // characters and "/", which the service expects unescaped.
  HttpRequest request{.url = fmt::format("{}{}service={}&scope=repository:{}:pull",
                                         endpoints_.tokenUrl, separator, endpoints_.tokenService,
                                         repository)};
  auto response = http_.send(request);
  if (!response) return std::unexpected(response.error());
  if (response->status != 200) {
    return fail("auth request failed with status {}: {}", response->status, response->body);
  }
  auto answer = json::decodeFirstValue<DockerHubTokenResponse>(response->body);
  if (!answer) return failWrapped("failed to decode token response", answer.error());
  // With both fields empty the result is an empty token, not an error; requestManifest then leaves
  // out the Authorization header.
  return answer->token.empty() ? std::move(answer->accessToken) : std::move(answer->token);
}

// Unlike lookUp, this neither reads nor fills the cache and puts no prefix on errors. It checks
// the digest itself, because fetch hands back the tag's digest unchecked.
Result<std::string> RegistryClient::fetchManifestDigest(std::string_view registry,
                                                        std::string_view repository,
                                                        std::string_view tag,
                                                        std::string_view token) {
  auto remote = fetch({std::string(registry), std::string(repository)}, tag, token, Detail::digest);
  if (!remote) return std::unexpected(remote.error());
  if (auto valid = checkDigest(remote->digest); !valid) return std::unexpected(valid.error());
  return std::move(remote->digest);
}

// The reference is a tag or a digest; both stand at the same place in the path. Any status but 200
// becomes an error, so callers need not look at the status.
Result<RegistryClient::ManifestAnswer> RegistryClient::requestManifest(
    std::string_view method, const packages::RepositoryName& name, std::string_view reference,
    std::string_view token) {
  HttpRequest request{
      .method = std::string(method),
      .url =
          fmt::format("https://{}/v2/{}/manifests/{}", name.registry, name.repository, reference),
  };
  request.headers.add("Accept", manifestAcceptHeader());
  if (!token.empty()) request.headers.add("Authorization", fmt::format("Bearer {}", token));
  auto response = http_.send(request);
  if (!response) return std::unexpected(response.error());
  switch (response->status) {
    case 429:
      return fail("rate limited by registry (429 Too Many Requests)");
    case 401:
      return fail("unauthorized: authentication failed for {}/{}:{}", name.registry,
                  name.repository, reference);
    case 200:
      return ManifestAnswer{response->headers.value("Docker-Content-Digest"),
                            response->headers.value("Content-Type"), std::move(response->body)};
    default:
      // A HEAD answer has no body: the text after the colon stays empty.
      return fail("manifest request failed with status {}: {}", response->status, response->body);
  }
}

Result<RemoteDigest> RegistryClient::fetch(const packages::RepositoryName& name,
                                           std::string_view tag, std::string_view token,
                                           Detail detail) {
  RemoteDigest remote;
  // HEAD gives the digest without the body, and Docker Hub does not count it
  // against the pull limit.
  if (detail == Detail::digest) {
    // A failed HEAD ends the lookup. The GET below is for a HEAD that succeeded without a digest,
    // and for lookups that need the body.
    auto head = requestManifest("HEAD", name, tag, token);
    if (!head) return std::unexpected(head.error());
    if (!head->digest.empty()) {
      remote.digest = std::move(head->digest);
      remote.mediaType = std::move(head->contentType);
      return remote;
    }
  }

  auto get = requestManifest("GET", name, tag, token);
  if (!get) return std::unexpected(get.error());
  // Whether decoding failed is looked at later, since it does not always matter: with a digest in
  // the header and Detail::digest asked for, an unreadable body is no error.
  auto manifest = json::decodeFirstValue<ManifestResponse>(get->body);
  remote.mediaType = std::move(get->contentType);
  if (!get->digest.empty()) {
    remote.digest = std::move(get->digest);
  } else {
    if (!manifest) return failWrapped("failed to decode manifest", manifest.error());
    if (manifest->config.digest.empty()) return fail("manifest does not contain a config digest");
    remote.digest = manifest->config.digest;
    remote.isConfigDigest = true;
  }
  if (!manifest) {
    if (detail == Detail::digest) return remote;
    return failWrapped("failed to decode manifest", manifest.error());
  }

  if (remote.mediaType.empty()) remote.mediaType = manifest->mediaType;
  remote.platformKnown = true;
  // Either sign makes the answer an index: its media type or a "manifests" member. An index type
  // without that member is read as an empty list.
  if (isIndexMediaType(remote.mediaType) || manifest->manifests) {
    remote.platformDigest =
        platformEntryDigest(manifest->manifests.value_or(std::vector<ManifestDescriptor>{}),
                            kBuildOs, kBuildArch, buildVariant());
  } else {
    // A config digest standing in for the tag's digest must not pass for a manifest digest, so
    // platformDigest stays empty then.
    if (!remote.isConfigDigest) remote.platformDigest = remote.digest;
    remote.platformConfigDigest = manifest->config.digest;
    remote.configKnown = true;
  }
  // Only an index gets here with the config still open, as a plain manifest carries its config
  // digest itself.
  if (detail == Detail::platformConfig && !remote.configKnown) {
    auto learnt = learnPlatformConfig(name, token, remote);
    if (!learnt) return std::unexpected(learnt.error());
  }
  return remote;
}

Status RegistryClient::learnPlatformConfig(const packages::RepositoryName& name,
                                           std::string_view token, RemoteDigest& remote) {
  // Set before the early return, so that "no image for this platform" is cached as an answer. If a
  // step below fails, the caller drops the whole record, flag included.
  remote.configKnown = true;
  if (remote.platformDigest.empty()) return {};  // no image for this platform
  // It becomes part of the next request's path.
  if (auto valid = checkDigest(remote.platformDigest); !valid) return valid;
  auto get = requestManifest("GET", name, remote.platformDigest, token);
  if (!get) return std::unexpected(get.error());
  auto manifest = json::decodeFirstValue<ManifestResponse>(get->body);
  if (!manifest) return failWrapped("failed to decode manifest", manifest.error());
  if (manifest->config.digest.empty()) return fail("manifest does not contain a config digest");
  remote.platformConfigDigest = std::move(manifest->config.digest);
  return {};
}

}  // namespace halvane::scanner
