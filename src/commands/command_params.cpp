/*
 * A command's parameter text is read once into a JSON object, from which the handlers then pick
 * members leniently: a missing key or a value of the wrong type gives an empty result, not an
 * error, so required parameters must be checked by the caller.
 */
#include "commands/command_params.h"

namespace halvane::commands {

Result<Params> readParams(const std::optional<json::ObjectText>& text) {
  // No text at all is a success with absent Params; both lookups below test for that before they
  // search.
  if (!text) return Params();
  auto members = text->members();
  if (!members) return std::unexpected(members.error());
  return Params(std::move(*members));
}

std::string textParam(const Params& params, std::string_view key) {
  if (!params) return {};
  const auto it = params->find(std::string(key));
  if (it == params->end() || !it->second.is_string()) return {};
  return it->second.get<std::string>();
}

std::vector<std::string> textListParam(const Params& params, std::string_view key) {
  std::vector<std::string> out;
  if (!params) return out;
  const auto it = params->find(std::string(key));
  if (it == params->end() || !it->second.is_array()) return out;
  for (const auto& element : it->second) {
    // A list ["liba", 5, "libb", null] gives liba and libb.
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace halvane::commands
