// Image references and repository names as the Docker scanner reads them
// from the Engine's container list and image details. The first line is the
// reference; the further lines stand for the image's RepoDigests.

#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "packages/image_reference.h"
#include "packages/package_names.h"
#include "platform/base/quote.h"
#include "platform/base/text.h"

namespace {

// A byte a tool could read as a separator or a terminal as a control.
bool isBlankOrControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  constexpr std::string_view kHub = "registry-1.docker.io";
  const std::string_view text = asText(data, size);
  const std::vector<std::string_view> lines = text::split(text, "\n");
  const std::string_view reference = lines.front();

  // The parts are pieces of the reference, in their order.
  const packages::ImageReference parts = packages::parseImageReference(reference);
  FUZZ_CHECK(reference.starts_with(parts.name), std::string(reference));
  FUZZ_CHECK(parts.name.find('@') == std::string::npos, parts.name);
  FUZZ_CHECK(parts.tag.find_first_of("/@") == std::string::npos, parts.tag);
  FUZZ_CHECK(parts.digest.empty() || reference.ends_with("@" + parts.digest), parts.digest);
  FUZZ_CHECK(parts.name.size() + parts.tag.size() + parts.digest.size() <= reference.size(),
             std::string(reference));

  const packages::RepositoryName repository = packages::parseRepositoryName(parts.name, kHub);
  FUZZ_CHECK(!repository.registry.empty(), parts.name);
  FUZZ_CHECK(repository.registry != kHub || repository.repository.find('/') != std::string::npos,
             repository.repository);

  const std::vector<std::string> repoDigests(lines.begin() + 1, lines.end());
  for (const std::string& digest : packages::digestsForRepository(repoDigests, repository, kHub)) {
    bool fromAnEntry = false;
    for (const std::string& entry : repoDigests)
      fromAnEntry = fromAnEntry || entry.ends_with("@" + digest);
    FUZZ_CHECK(fromAnEntry, digest);
  }
  for (const std::string& entry : repoDigests) {
    if (packages::isImageId(entry)) FUZZ_CHECK(packages::isImageIdPrefix(entry, entry), entry);
    (void)packages::isImageIdPrefix(reference, entry);
  }

  // A name that passes its grammar is one plain word that no tool reads as an
  // option; an image reference names no parent directory either.
  for (bool (*accepts)(std::string_view) :
       {&packages::isAptPackageName, &packages::isRpmPackageName, &packages::isDockerImageName}) {
    if (!accepts(reference)) continue;
    FUZZ_CHECK(!reference.empty() && !reference.starts_with("-") &&
                   std::ranges::none_of(reference, isBlankOrControl),
               std::string(reference));
  }
  if (packages::isDockerImageName(reference)) {
    FUZZ_CHECK(!reference.starts_with("/") && reference.find("..") == std::string_view::npos,
               std::string(reference));
  }
  if (packages::isAptPackageName(reference)) {
    FUZZ_CHECK(!reference.ends_with("-") && reference.find_first_of("/=?~*") == std::string::npos,
               std::string(reference));
  }
  if (packages::isDigest(reference)) {
    FUZZ_CHECK(reference.find(':') != std::string_view::npos &&
                   std::ranges::none_of(reference, isBlankOrControl),
               std::string(reference));
  }
  // Escaped, no text can leave its line or reach the terminal as a control.
  const std::string shown = escapeControls(text);
  FUZZ_CHECK(std::ranges::none_of(shown,
                                  [](char c) {
                                    const auto byte = static_cast<unsigned char>(c);
                                    return byte < 0x20 || byte == 0x7f;
                                  }),
             shown);
  return 0;
}
