#pragma once

// Container image references and repository names, read the way the Docker
// Engine reads them, so that the agent looks an image up where it was pulled
// from.

#include <string>
#include <string_view>
#include <vector>

namespace halvane::packages {

// An image reference split into its parts: "registry.local:5000/team/app:1.4"
// has the name "registry.local:5000/team/app" and the tag "1.4".
struct ImageReference {
  // Everything before the tag and the digest.
  std::string name;
  // The text after the last ":" that follows the last "/"; empty when none.
  std::string tag;
  // The text after "@" ("sha256:..."); empty unless pinned by digest.
  std::string digest;

  friend bool operator==(const ImageReference&, const ImageReference&) = default;
};

// Splits a reference; never fails (a malformed one gives odd parts, which the
// registry then refuses).
ImageReference parseImageReference(std::string_view reference);

// True for a reference of the image reference grammar: an optional registry
// host (a domain name, an IPv4 address or a bracketed IPv6 address, with an
// optional port) and "/", lower-case path components joined by "/" (at most
// 255 characters in all), an optional ":" and tag of up to 128 word
// characters, "." and "-" (not starting with either), and an optional "@"
// and digest (isDigest), and no ".." anywhere. Refuses everything else, such
// as blanks, control characters and a leading "-".
bool isImageReference(std::string_view reference);

// True for a content digest: an algorithm ("sha256", "sha512", or another
// of lower-case letters and digits joined by "+._-"), ":" and lower-case
// hexadecimal digits, exactly 64 for sha256 and 128 for sha512, 32 to 256
// for another algorithm.
bool isDigest(std::string_view digest);

// True for an image ID written where a reference goes: "sha256:" and 64
// lower-case hexadecimal digits, or the 64 digits alone.
bool isImageId(std::string_view reference);

// True when the reference is a prefix of at least 12 hexadecimal digits of
// the image ID (with or without "sha256:"): a container made from a short ID.
bool isImageIdPrefix(std::string_view reference, std::string_view imageId);

// Where a repository lives.
struct RepositoryName {
  std::string registry;
  std::string repository;

  friend bool operator==(const RepositoryName&, const RepositoryName&) = default;
};

// Splits a name without tag into registry and repository. The first part is
// a registry when it holds "." or ":", is "localhost" or has an upper-case
// letter; otherwise the name is on Docker Hub (`dockerHubHost`), where a
// one-part name gets "library/" in front. "docker.io" and "index.docker.io"
// name Docker Hub too.
RepositoryName parseRepositoryName(std::string_view name, std::string_view dockerHubHost);

// The digests of those "name@digest" entries (the Engine's RepoDigests)
// whose name is the given repository, in their order.
std::vector<std::string> digestsForRepository(const std::vector<std::string>& repoDigests,
                                              const RepositoryName& repository,
                                              std::string_view dockerHubHost);

}  // namespace halvane::packages
