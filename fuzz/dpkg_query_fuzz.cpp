// What "dpkg-query -W -f=..." prints, as the install's before/after reading
// finds a requested name's instances in it. The first line of the input is
// the name asked for; the rest is the tool's output.

#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "packages/installed_packages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);
  const size_t newline = text.find('\n');
  const std::string_view name = text.substr(0, newline);
  const std::string_view output =
      newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  const std::vector<std::string> instances = packages::dpkgInstancesIn(output, name);
  size_t lines = 1;
  for (char c : output)
    lines += c == '\n' ? 1 : 0;
  FUZZ_CHECK(instances.size() <= lines, std::string(text));
  FUZZ_CHECK(std::is_sorted(instances.begin(), instances.end()), std::string(text));
  for (const std::string& instance : instances) {
    // "VERSION (ARCH)", from one line's fields.
    FUZZ_CHECK(instance.ends_with(")") && instance.find(" (") != std::string::npos, instance);
    FUZZ_CHECK(instance.find_first_of("\t\n") == std::string::npos, instance);
  }
  return 0;
}
