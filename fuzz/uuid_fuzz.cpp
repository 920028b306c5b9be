// Agent identifiers as the configuration, the cache and the server's
// registration answer carry them.

#include <cctype>

#include "fuzz/fuzz_support.h"
#include "platform/base/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  const auto id = Uuid::parse(text);
  if (!id) return 0;
  const std::string canonical = id->toString();
  FUZZ_CHECK(canonical.size() == 36, canonical);
  const auto again = Uuid::parse(canonical);
  FUZZ_CHECK(again && *again == *id, canonical);
  // The canonical text is the input's hexadecimal digits, in lower case.
  std::string digits;
  for (char c : text.substr(text.size() == 45 ? 9 : 0)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  std::string canonicalDigits;
  for (char c : canonical) {
    if (c != '-') canonicalDigits += c;
  }
  FUZZ_CHECK(digits == canonicalDigits, std::string(text) + " -> " + canonical);
  return 0;
}
