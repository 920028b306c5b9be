// The agent's own files as it loads them: the configuration, the local scan
// cache and a kept report. Whatever loads saves and loads again unchanged.

#include "cache/local_cache.h"
#include "config/config.h"
#include "fuzz/fuzz_support.h"
#include "reports/outbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  if (auto cfg = json::decodeDocument<config::Config>(text)) {
    checkRoundTrip(*cfg, json::Style::indented);
    // The identity survives the save: the identifier is written canonically.
    const auto written = json::encode(*cfg, json::Style::indented);
    if (written) {
      const auto reread = json::decodeDocument<config::Config>(*written);
      FUZZ_CHECK(reread && reread->agentId == cfg->agentId && reread->token == cfg->token &&
                     reread->refreshToken == cfg->refreshToken &&
                     reread->rapidPollingUntil == cfg->rapidPollingUntil,
                 *written);
    }
  }
  if (auto cache = json::decodeDocument<cache::LocalCache>(text)) {
    checkRoundTrip(*cache, json::Style::indented);
  }
  // The body a kept report holds is sent as it stands: it must come back
  // byte for byte, whatever it holds.
  if (auto kept = json::decodeDocument<reports::KeptReport>(text)) {
    checkRoundTrip(*kept, json::Style::compact);
    const auto written = json::encode(*kept);
    if (written) {
      const auto reread = json::decodeDocument<reports::KeptReport>(*written);
      FUZZ_CHECK(reread && reread->body == kept->body && reread->serverUrl == kept->serverUrl &&
                     reread->agentId == kept->agentId && reread->commandId == kept->commandId,
                 *written);
    }
  }
  return 0;
}
