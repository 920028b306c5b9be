#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace halvane::commands {

// A command's parameters: text keys to JSON values; absent when the server
// sent none.
using Params = std::optional<json::Object>;

// The parameters as a command carries them, read; fails only when memory
// runs out.
Result<Params> readParams(const std::optional<json::ObjectText>& text);

// The parameter as text; empty when it is missing or not a JSON string.
std::string textParam(const Params& params, std::string_view key);

// The text elements of a JSON list parameter, in order (empty texts
// included, other elements skipped); empty when the parameter is no list.
std::vector<std::string> textListParam(const Params& params, std::string_view key);

}  // namespace halvane::commands
