#include "cache/cache_directory.h"

#include "platform/os/file.h"

namespace halvane::cache {

std::string pathInCacheDirectory(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

Status makeCacheDirectory(std::string_view dir) {
  if (auto made = makeDirectories(std::string(dir), 0755); !made) {
    return failWrapped("failed to create cache directory", made.error());
  }
  return {};
}

}  // namespace halvane::cache
