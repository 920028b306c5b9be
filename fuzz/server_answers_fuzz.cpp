// The answers of the server's agent API as the client reads them: the
// registration, the token renewal and the check-in with its commands and
// their parameters.

#include "commands/command_params.h"
#include "fuzz/fuzz_support.h"
#include "model/records.h"

namespace halvane::fuzz {
namespace {

// Reads every parameter the way the command handlers read theirs.
void readParams(const commands::Params& params) {
  if (!params) return;
  for (const auto& [key, value] : *params) {
    const std::string text = commands::textParam(params, key);
    FUZZ_CHECK(value.is_string() || text.empty(), key);
    const std::vector<std::string> list = commands::textListParam(params, key);
    FUZZ_CHECK(list.size() <= (value.is_array() ? value.size() : 0), key);
  }
}

}  // namespace
}  // namespace halvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvane;
  using namespace halvane::fuzz;
  const std::string_view text = asText(data, size);

  if (auto answer = decodeBothWays<model::RegisterResponse>(text)) {
    checkRoundTrip(*answer, json::Style::compact);
  }
  if (auto answer = decodeBothWays<model::TokenRenewalResponse>(text)) {
    checkRoundTrip(*answer, json::Style::compact);
  }
  if (auto answer = decodeBothWays<model::CommandsResponse>(text)) {
    checkRoundTrip(*answer, json::Style::compact);
    if (answer->rapidPolling) (void)parseRfc3339(answer->rapidPolling->until);
    if (answer->commands) {
      for (const model::Command& command : *answer->commands) {
        auto params = commands::readParams(command.params);
        FUZZ_CHECK(params.has_value(), command.id);
        readParams(*params);
      }
    }
  }
  return 0;
}
