/*
 * Splits and checks image references with plain string searches and two RE2 patterns.
 * isImageReference takes off the digest, has isDigest judge it, and matches the rest against the
 * grammar, using parseImageReference only to measure the name. parseRepositoryName brings the
 * spellings of a Docker Hub name to one form, which lets digestsForRepository compare repositories
 * with ==. Splitting does not validate, so text from outside has to pass isImageReference
 * separately.
 */
#include "packages/image_reference.h"

#include <algorithm>

#include <re2/re2.h>

namespace halvane::packages {

namespace {

constexpr std::string_view kDigestPrefix = "sha256:";
constexpr std::size_t kIdLength = 64;
constexpr std::size_t kShortIdLength = 12;

// The test for empty text is needed because all_of holds for an empty range.
bool isLowerHex(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

std::string_view withoutDigestPrefix(std::string_view text) {
  if (text.starts_with(kDigestPrefix)) text.remove_prefix(kDigestPrefix.size());
  return text;
}

// A capital marks a host because path components are lower-case only.
bool isRegistryPart(std::string_view part) {
  return part.find_first_of(".:") != std::string_view::npos || part == "localhost" ||
         std::ranges::any_of(part, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The name, with its tag, of a reference without its digest.
const RE2& nameAndTag() {
  // Has no anchors of its own and relies on FullMatch. Components may be joined by one ".", one or
  // two "_", or a run of "-": "a__b" and "a--b" match, "a___b" does not.
  static const RE2 re(
      // registry host and port
      "(?:(?:(?:[a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9])"
      "(?:\\.(?:[a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9]))*"
      "|\\[[a-fA-F0-9:]+\\])(?::[0-9]+)?/)?"
      // path components
      "[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*(?:/[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*)*"
      // tag
      "(?::[a-zA-Z0-9_][a-zA-Z0-9_.-]{0,127})?");
  return re;
}

// Leaves the number of digits to isDigest, since it depends on the algorithm.
const RE2& digestForm() {
  static const RE2 re("([a-z0-9]+(?:[+._-][a-z0-9]+)*):([a-f0-9]+)");
  return re;
}

// Counts the registry and the path, but neither tag nor digest.
constexpr std::size_t kMaxNameLength = 255;

}  // namespace

bool isImageReference(std::string_view reference) {
  // The grammar lets a tag hold "..", which a tool might still take for a
  // path: refused anywhere.
  if (reference.find("..") != std::string_view::npos) return false;
  std::string_view name = reference;
  // Cuts at the first "@", so a second one ends up in the digest, where isDigest refuses it.
  if (std::size_t at = reference.find('@'); at != std::string_view::npos) {
    if (!isDigest(reference.substr(at + 1))) return false;
    name = reference.substr(0, at);
  }
  const ImageReference parts = parseImageReference(name);
  return parts.name.size() <= kMaxNameLength && RE2::FullMatch(name, nameAndTag());
}

bool isDigest(std::string_view digest) {
  std::string algorithm;
  // Points into the caller's text and copies nothing.
  re2::StringPiece hex;
  if (!RE2::FullMatch(digest, digestForm(), &algorithm, &hex)) return false;
  if (algorithm == "sha256") return hex.size() == 64;
  if (algorithm == "sha512") return hex.size() == 128;
  return hex.size() >= 32 && hex.size() <= 256;
}

ImageReference parseImageReference(std::string_view reference) {
  ImageReference parts;
  // The digest has to go first: it holds a ":" itself, which the search for the tag would
  // otherwise find.
  if (std::size_t at = reference.find('@'); at != std::string_view::npos) {
    parts.digest = reference.substr(at + 1);
    reference = reference.substr(0, at);
  }
  // A ":" before the last "/" belongs to a registry's port.
  std::size_t slash = reference.rfind('/');
  std::size_t colon = reference.rfind(':');
  // In "registry.local:5000/team/app" the last ":" is at 14 and the last "/" at 24, so there is no
  // tag. With ":1.4" added the last ":" is at 28, and "1.4" is the tag.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    parts.tag = reference.substr(colon + 1);
    reference = reference.substr(0, colon);
  }
  parts.name = reference;
  return parts;
}

// An image ID also passes isImageReference, which reads "sha256:" and 64 digits as a name and its
// tag. A caller that must tell the two apart has to ask here.
bool isImageId(std::string_view reference) {
  std::string_view hex = withoutDigestPrefix(reference);
  return hex.size() == kIdLength && isLowerHex(hex);
}

// The prefix is dropped on both sides, so either may be written with or without it. The whole ID
// counts as a prefix of itself.
bool isImageIdPrefix(std::string_view reference, std::string_view imageId) {
  std::string_view hex = withoutDigestPrefix(reference);
  return hex.size() >= kShortIdLength && isLowerHex(hex) &&
         withoutDigestPrefix(imageId).starts_with(hex);
}

RepositoryName parseRepositoryName(std::string_view name, std::string_view dockerHubHost) {
  RepositoryName result{std::string(dockerHubHost), std::string(name)};
  if (std::size_t slash = name.find('/');
      slash != std::string_view::npos && isRegistryPart(name.substr(0, slash))) {
    std::string_view registry = name.substr(0, slash);
    result.repository = name.substr(slash + 1);
    // For Docker Hub's other names the registry keeps the value it started with, dockerHubHost.
    if (registry != "docker.io" && registry != "index.docker.io") result.registry = registry;
  }
  // Compares the resulting registry, so "nginx", "docker.io/nginx" and the hub host's own "/nginx"
  // all become "library/nginx". A repository that already has a "/" is left alone.
  if (result.registry == dockerHubHost && result.repository.find('/') == std::string::npos) {
    result.repository = "library/" + result.repository;
  }
  return result;
}

std::vector<std::string> digestsForRepository(const std::vector<std::string>& repoDigests,
                                              const RepositoryName& repository,
                                              std::string_view dockerHubHost) {
  std::vector<std::string> digests;
  for (const std::string& entry : repoDigests) {
    std::size_t at = entry.find('@');
    if (at == std::string::npos) continue;
    // Both sides need the same dockerHubHost, or entries from Docker Hub would not compare equal.
    if (parseRepositoryName(std::string_view(entry).substr(0, at), dockerHubHost) == repository) {
      digests.push_back(entry.substr(at + 1));
    }
  }
  return digests;
}

}  // namespace halvane::packages
