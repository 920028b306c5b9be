#include "devserver/params.h"

namespace halvane::devserver {
namespace {

Result<json::Value> parseValue(const std::string& key, const std::string& text) {
  auto value = json::decodeDocument<json::Value>(text);
  if (value) return std::move(*value);
  // An operator who starts a list, an object or a quoted text means JSON;
  // a typo there must not turn into a text parameter.
  if (!text.empty() && (text[0] == '[' || text[0] == '{' || text[0] == '"')) {
    return failWrapped(fmt::format("parameter {} is not valid JSON", key), value.error());
  }
  return json::Value(text);
}

}  // namespace

Result<json::Object> parseParams(const std::vector<std::string>& arguments) {
  json::Object params;
  for (const std::string& argument : arguments) {
    const auto equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) {
      return fail("parameter {} is not of the form key=value", argument);
    }
    const std::string key = argument.substr(0, equals);
    auto value = parseValue(key, argument.substr(equals + 1));
    if (!value) return std::unexpected(value.error());
    if (!params.emplace(key, std::move(*value)).second) {
      return fail("parameter {} is given twice", key);
    }
  }
  return params;
}

}  // namespace halvane::devserver
