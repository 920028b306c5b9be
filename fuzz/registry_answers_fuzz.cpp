// The answers of container registries, the Docker Hub token service and the
// Docker Engine, as the Docker scanner reads them.

#include "fuzz/fuzz_support.h"
#include "scanner/docker_records.h"
#include "scanner/registry_records.h"

// Offers the same bytes to four record types in turn, so one input may be accepted by several of
// them or by none; a type that does not decode is skipped and the rest are still tried.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  if (auto manifest = decodeBothWays<scanner::ManifestResponse>(text)) {
    checkRoundTrip(*manifest, json::Style::compact);
    (void)scanner::isIndexMediaType(manifest->mediaType);
    if (manifest->manifests) {
      const std::string digest =
          scanner::platformEntryDigest(*manifest->manifests, "linux", "amd64", "");
      // An empty digest passes without a match; any other must be carried by some listed entry, so
      // a digest invented or altered during the choice stops the run.
      bool listed = digest.empty();
      for (const scanner::ManifestDescriptor& entry : *manifest->manifests)
        listed = listed || entry.digest == digest;
      FUZZ_CHECK(listed, digest);
    }
  }
  if (auto token = decodeBothWays<scanner::DockerHubTokenResponse>(text)) {
    checkRoundTrip(*token, json::Style::compact);
  }
  if (auto containers = decodeBothWays<std::vector<scanner::ContainerSummary>>(text)) {
    checkRoundTrip(*containers, json::Style::compact);
  }
  if (auto image = decodeBothWays<scanner::ImageInspect>(text)) {
    checkRoundTrip(*image, json::Style::compact);
  }
  return 0;
}
