/*
 * Names the media types a manifest request accepts, recognises an index or list from the
 * Content-Type that comes back, and picks one platform's digest out of its entries.
 */
#include "scanner/registry_records.h"

#include <fmt/format.h>

#include "platform/base/text.h"

namespace halvane::scanner {

std::string manifestAcceptHeader() {
  return fmt::format("{}, {}, {}, {}", kOciImageIndex, kDockerManifestList, kDockerManifest,
                     kOciImageManifest);
}

bool isIndexMediaType(std::string_view contentType) {
  std::string type = text::toLower(text::trimSpace(contentType.substr(0, contentType.find(';'))));
  return type == kOciImageIndex || type == kDockerManifestList;
}

std::string platformEntryDigest(const std::vector<ManifestDescriptor>& entries, std::string_view os,
                                std::string_view architecture, std::string_view variant) {
  for (const ManifestDescriptor& entry : entries) {
    const ManifestPlatform& p = entry.platform;
    if (p.os != os || p.architecture != architecture) continue;
    // An empty variant on either side matches, so "v8" also takes an entry that gives none; the
    // first fit in list order wins.
    if (!variant.empty() && !p.variant.empty() && p.variant != variant) continue;
    return entry.digest;
  }
  return {};
}

}  // namespace halvane::scanner
