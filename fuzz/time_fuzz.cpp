// RFC 3339 time stamps as the configuration (rapid_polling_until), the cache,
// the check-in answer and the registry's token answer carry them.

#include "fuzz/fuzz_support.h"
#include "platform/base/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  const auto parsed = parseRfc3339(text);
  if (!parsed) return 0;
  // What was read can be written, and reads back as the same instant in the
  // same offset.
  const auto written = formatRfc3339Nano(*parsed);
  FUZZ_CHECK(written.has_value(), std::string(text));
  const auto reread = parseRfc3339(*written);
  FUZZ_CHECK(reread && *reread == *parsed, std::string(text) + " -> " + *written);
  FUZZ_CHECK(formatRfc3339Nano(*reread) == written, *written);

  // Whole seconds: the same instant with the fraction dropped.
  const std::string seconds = formatRfc3339Seconds(*parsed);
  const auto truncated = parseRfc3339(seconds);
  FUZZ_CHECK(truncated && truncated->offsetSeconds() == parsed->offsetSeconds() &&
                 truncated->unixSeconds() == parsed->unixSeconds() && truncated->nanos() == 0,
             seconds);
  FUZZ_CHECK(formatDateTime(*parsed) == seconds.substr(0, 10) + " " + seconds.substr(11, 8),
             seconds);
  return 0;
}
