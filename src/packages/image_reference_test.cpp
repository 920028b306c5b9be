/*
 * Runs tables of references, digests and repository names through the parsing functions, with each
 * expected result beside its input. Many refused inputs lie one step past a limit or differ from
 * an accepted one in a single respect, so a loosened rule shows up as one failing row. Each
 * failure message carries the input.
 */
#include "packages/image_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvane::packages {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exactly as long as a sha256 digest and all lower-case hexadecimal, so it serves as a digest and
// as an image ID. Dropping or adding one character makes it invalid.
const std::string kHex(64, 'a');
// Passed as dockerHubHost, and so the registry expected for names that give none.
constexpr std::string_view kHub = "registry-1.docker.io";

TEST(ImageReference, SplitsNameTagAndDigest) {
  struct Case {
    std::string reference;
    ImageReference expected;
  };
  // The expected values are name, tag and digest, in the order of ImageReference's fields.
  const Case cases[] = {
      {"nginx", {"nginx", "", ""}},
      {"nginx:1.25", {"nginx", "1.25", ""}},
      {"bitnami/redis:7", {"bitnami/redis", "7", ""}},
      // The colon of a port is no tag.
      {"registry.local:5000/team/app", {"registry.local:5000/team/app", "", ""}},
      {"registry.local:5000/team/app:1.4", {"registry.local:5000/team/app", "1.4", ""}},
      {"[::1]:5000/app:2", {"[::1]:5000/app", "2", ""}},
      {"nginx@sha256:" + kHex, {"nginx", "", "sha256:" + kHex}},
      {"registry.local:5000/app:1.4@sha256:" + kHex,
       {"registry.local:5000/app", "1.4", "sha256:" + kHex}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseImageReference(c.reference), c.expected) << c.reference;
  }
}

TEST(ImageReference, AcceptsOnlyTheReferenceGrammar) {
  struct Case {
    std::string reference;
    bool valid;
  };
  // 255 characters are the longest name and 128 the longest tag, so 256 and 129 fail.
  // "alpine:1..2" fits the grammar and is refused only by the separate check for "..". "Alpine"
  // fails because capitals may stand only in a host, which needs a "/" after it, or in a tag.
  const Case cases[] = {
      {"alpine", true},
      {"alpine:3.19", true},
      {"registry.example.test:5000/team/app:1.2", true},
      {"bitnami/redis:7.2-debian-12", true},
      {"ghcr.io/org/team/my_app__x.y-z:v1_2", true},
      {"localhost/app", true},
      {"127.0.0.1:5443/testbed/app:latest", true},
      {"[::1]:5000/app:2", true},
      {"nginx@sha256:" + kHex, true},
      {"registry.local:5000/app:1.4@sha256:" + kHex, true},
      {std::string(255, 'a'), true},
      {"", false},
      {std::string(256, 'a'), false},
      {"alpine;id", false},
      {"../../etc/x", false},
      {"team/../app", false},
      {"alpine:1..2", false},
      {"alpine\n--privileged", false},
      {"alpine\x1b[31m", false},
      {"alpine latest", false},
      {"-q", false},
      {"--all-tags", false},
      {"Alpine", false},
      {"alpine:", false},
      {"alpine:-tag", false},
      {"alpine:" + std::string(129, 't'), false},
      {"alpine@sha256:short", false},
      {"alpine@", false},
      {"alpine/", false},
      {"/alpine", false},
      {"a//b", false},
      {"-host.example/app", false},
      {"http://registry.example/app", false},
      {"alpine*", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isImageReference(c.reference), c.valid) << c.reference;
  }
}

TEST(ImageReference, AcceptsOnlyWellFormedDigests) {
  struct Case {
    std::string digest;
    bool valid;
  };
  // The sha256 row ending in "\r\n" has 62 digits and two control characters, 64 in all, so a
  // check of the length alone would let it through. The 32 and 31 digits are the two sides of the
  // lower limit for algorithms other than sha256 and sha512.
  const Case cases[] = {
      {"sha256:" + kHex, true},
      {"sha512:" + std::string(128, '0'), true},
      {"blake3:" + std::string(64, 'f'), true},
      {"multihash+base58.x-y:" + std::string(32, '1'), true},
      {"sha256:" + kHex.substr(1), false},
      {"sha256:" + kHex + "a", false},
      {"sha256:" + std::string(64, 'A'), false},
      {"sha512:" + kHex, false},
      {"blake3:" + std::string(31, 'f'), false},
      {"x:\x1b[31m" + kHex, false},
      {"sha256:" + kHex.substr(2) + "\r\n", false},
      {"SHA256:" + kHex, false},
      {"sha256" + kHex, false},
      {":" + kHex, false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDigest(c.digest), c.valid) << c.digest;
  }
}

TEST(ImageReference, RecognisesImageIds) {
  EXPECT_TRUE(isImageId("sha256:" + kHex));
  EXPECT_TRUE(isImageId(kHex));
  EXPECT_FALSE(isImageId("sha256:" + kHex.substr(1)));
  EXPECT_FALSE(isImageId("sha256:" + std::string(64, 'A')));
  EXPECT_FALSE(isImageId("nginx"));

  const std::string id = "sha256:2dfd6c3572b58fff9e5d761008680f29f905d3e59077d0583d0804161c28022b";
  // Twelve digits, the fewest that are accepted.
  EXPECT_TRUE(isImageIdPrefix("2dfd6c3572b5", id));
  EXPECT_TRUE(isImageIdPrefix("sha256:2dfd6c3572b58fff", id));
  EXPECT_FALSE(isImageIdPrefix("2dfd6c3572b", id)) << "shorter than a short ID";
  // Long enough, but the last digit is 6 where the ID has 5.
  EXPECT_FALSE(isImageIdPrefix("2dfd6c3572b6", id));
  EXPECT_FALSE(isImageIdPrefix("cafebabecafe", id));
}

TEST(ImageReference, SplitsRepositoryNamesAsTheEngineDoes) {
  struct Case {
    std::string name;
    RepositoryName expected;
  };
  // "docker.io/library/nginx" already has a "/" in its repository and must not get a second
  // "library/". The last row names the hub by kHub itself and must still get the first.
  const Case cases[] = {
      {"nginx", {"registry-1.docker.io", "library/nginx"}},
      {"bitnami/redis", {"registry-1.docker.io", "bitnami/redis"}},
      // A first part without dot or colon is a Docker Hub namespace...
      {"myhost/app", {"registry-1.docker.io", "myhost/app"}},
      // ...unless it is localhost or has capitals.
      {"localhost/app", {"localhost", "app"}},
      {"MyHost/app", {"MyHost", "app"}},
      {"ghcr.io/org/team/app", {"ghcr.io", "org/team/app"}},
      {"registry.local:5000/team/app", {"registry.local:5000", "team/app"}},
      {"localhost:5000/app", {"localhost:5000", "app"}},
      // Docker Hub's own names.
      {"docker.io/nginx", {"registry-1.docker.io", "library/nginx"}},
      {"docker.io/library/nginx", {"registry-1.docker.io", "library/nginx"}},
      {"index.docker.io/bitnami/redis", {"registry-1.docker.io", "bitnami/redis"}},
      {"registry-1.docker.io/nginx", {"registry-1.docker.io", "library/nginx"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRepositoryName(c.name, kHub), c.expected) << c.name;
  }
}

TEST(ImageReference, PicksTheRepositoryDigestsOfTheSameRepository) {
  // The digests are short because digestsForRepository copies what follows "@" without checking
  // it. The entry without "@" must be skipped.
  const std::vector<std::string> repoDigests = {
      "127.0.0.1:5443/testbed/app@sha256:111",
      "127.0.0.1:5443/testbed/other@sha256:222",
      "nginx@sha256:333",
      "docker.io/library/nginx@sha256:444",
      "no-digest-here",
      "127.0.0.1:5443/testbed/app@sha256:555",
  };
  // Two entries match and must keep their order in the list, although others stand between them.
  EXPECT_THAT(digestsForRepository(repoDigests, {"127.0.0.1:5443", "testbed/app"}, kHub),
              ElementsAre("sha256:111", "sha256:555"));
  // Both spellings of a Docker Hub name are the same repository.
  EXPECT_THAT(digestsForRepository(repoDigests, parseRepositoryName("nginx", kHub), kHub),
              ElementsAre("sha256:333", "sha256:444"));
  // Only the port differs from the entries' 5443. It is part of the registry, so nothing may
  // match.
  EXPECT_THAT(digestsForRepository(repoDigests, {"127.0.0.1:5444", "testbed/app"}, kHub),
              IsEmpty());
}

}  // namespace
}  // namespace halvane::packages
