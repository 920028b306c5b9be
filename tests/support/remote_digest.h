#pragma once

#include <string>
#include <string_view>

#include "scanner/registry_client.h"

namespace halvane::testing {

// The digest the client learns for the tag of `imageName` (a lookUp of the
// digest alone), with its errors.
inline Result<std::string> remoteDigest(scanner::RegistryClient& client, std::string_view imageName,
                                        std::string_view tag) {
  auto remote = client.lookUp(imageName, tag, scanner::Detail::digest);
  if (!remote) return std::unexpected(remote.error());
  return std::move(remote->digest);
}

}  // namespace halvane::testing
