// What "apt-config shell STATUS Dir::State::status/f" prints, as the install's
// before/after reading finds apt's dpkg database in it.

#include "fuzz/fuzz_support.h"
#include "packages/apt_config.h"
#include "platform/base/text.h"

namespace halvane::fuzz {
namespace {

// A value written as apt-config writes it: quoted, a quote as '\''.
std::string quotedAsAptConfig(std::string_view value) {
  return "'" + text::replaceAll(value, "'", "'\\''") + "'";
}

}  // namespace
}  // namespace halvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  const std::optional<std::string> value = packages::readAptConfigShell(text, "STATUS");
  FUZZ_CHECK(!value || value->size() <= text.size(), std::string(text));
  // Any value, written the way apt-config writes it, reads back unchanged.
  const std::string_view written = value ? std::string_view(*value) : text;
  const auto reread =
      packages::readAptConfigShell("X='1'\nSTATUS=" + quotedAsAptConfig(written) + "\n", "STATUS");
  FUZZ_CHECK(reread.has_value() && *reread == written, std::string(text));
  return 0;
}
