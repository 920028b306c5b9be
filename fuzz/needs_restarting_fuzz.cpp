// What "needs-restarting -r" prints when a reboot is needed, as the check-in's
// reboot state reads it.

#include <set>

#include "fuzz/fuzz_support.h"
#include "platform/base/text.h"
#include "system/reboot_required.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  const system::RebootState state = system::readNeedsRestarting(text);
  FUZZ_CHECK(state.required, std::string(text));
  std::set<std::string_view> seen;
  for (const std::string& name : state.packages) {
    FUZZ_CHECK(!name.empty() && text::trimSpace(name) == name, name);
    FUZZ_CHECK(name.find('\n') == std::string::npos && seen.insert(name).second, name);
    FUZZ_CHECK(text.find(name) != std::string_view::npos, name);
  }
  // Whatever it names can be sent with the check-in.
  FUZZ_CHECK(json::encode(state.packages).has_value(), std::string(text));
  return 0;
}
