/*
 * Checks the manifest helpers on literal data, with no registry involved. One test picks digests
 * out of a hand-made entry list, one classifies Content-Type values, and one decodes a manifest
 * and an index into the same record. The JSON samples carry fields the records do not declare,
 * such as "layers" and "annotations", so decoding has to pass over them.
 */
#include "scanner/registry_records.h"

#include <gtest/gtest.h>

#include "scanner/docker_records.h"

namespace halvane::scanner {
namespace {

TEST(ManifestIndex, PicksThePlatformEntry) {
  const std::vector<ManifestDescriptor> entries = {
      {.digest = "sha256:att", .platform = {"unknown", "unknown", ""}},
      {.digest = "sha256:v7", .platform = {"arm", "linux", "v7"}},
      {.digest = "sha256:v8", .platform = {"arm64", "linux", "v8"}},
      {.digest = "sha256:amd64", .platform = {"amd64", "linux", ""}},
      {.digest = "sha256:win", .platform = {"amd64", "windows", ""}},
  };
  EXPECT_EQ(platformEntryDigest(entries, "linux", "amd64"), "sha256:amd64");
  EXPECT_EQ(platformEntryDigest(entries, "windows", "amd64"), "sha256:win");
  EXPECT_EQ(platformEntryDigest(entries, "linux", "arm64", "v8"), "sha256:v8");
  // The arm entry says "v7" and the caller "v6": both give a variant and they differ, so the entry
  // is skipped and nothing is left.
  EXPECT_EQ(platformEntryDigest(entries, "linux", "arm", "v6"), "");
  EXPECT_EQ(platformEntryDigest(entries, "linux", "s390x"), "");
  // An entry without a variant serves any variant.
  EXPECT_EQ(platformEntryDigest({{.digest = "sha256:a", .platform = {"arm64", "linux", ""}}},
                                "linux", "arm64", "v8"),
            "sha256:a");
}

TEST(ManifestIndex, KnowsIndexMediaTypes) {
  EXPECT_TRUE(isIndexMediaType("application/vnd.oci.image.index.v1+json"));
  EXPECT_TRUE(isIndexMediaType("application/vnd.docker.distribution.manifest.list.v2+json"));
  // The part before ';' is trimmed and lower-cased before the comparison, so neither the charset
  // nor the capitals matter.
  EXPECT_TRUE(isIndexMediaType("Application/VND.OCI.image.index.v1+json; charset=utf-8"));
  EXPECT_FALSE(isIndexMediaType("application/vnd.docker.distribution.manifest.v2+json"));
  EXPECT_FALSE(isIndexMediaType("application/vnd.oci.image.manifest.v1+json"));
  EXPECT_FALSE(isIndexMediaType(""));
}

TEST(ManifestIndex, ReadsAManifestOrAnIndex) {
  auto manifest = json::decodeFirstValue<ManifestResponse>(
      R"({"schemaVersion":2,"mediaType":"m","config":{"mediaType":"c","digest":"sha256:c"},)"
      R"("layers":[{"digest":"sha256:l"}]})");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->config.digest, "sha256:c");
  // Without a "manifests" key the optional stays unset, which tells a single manifest from an
  // index.
  EXPECT_FALSE(manifest->manifests);
  auto index = json::decodeFirstValue<ManifestResponse>(
      R"({"schemaVersion":2,"manifests":[{"digest":"sha256:a","platform":{"os":"linux",)"
      R"("architecture":"amd64"},"annotations":{"x":"y"}}]})");
  ASSERT_TRUE(index);
  ASSERT_EQ(index->manifests->size(), 1u);
  EXPECT_EQ((*index->manifests)[0].platform.architecture, "amd64");
}

}  // namespace
}  // namespace halvane::scanner
