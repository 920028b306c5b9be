// /etc/os-release as registration and the host inventory read it.

#include "fuzz/fuzz_support.h"
#include "system/os_release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  const std::string version = system::parseOsRelease(text);
  FUZZ_CHECK(!version.empty(), std::string(text));
  // Registration and the inventory name the same distribution.
  const std::optional<std::string> distro = system::parseDistroInfo(text);
  FUZZ_CHECK(distro.value_or("Linux") == version, version);
  const system::OsRelease release = system::readOsRelease(text);
  FUZZ_CHECK(system::titleCase(release.id).size() == release.id.size(), release.id);
  return 0;
}
