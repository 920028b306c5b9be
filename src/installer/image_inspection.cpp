/*
 * Masks environment values in the output of an image inspection. The text is split at the start of
 * its JSON, which is decoded, walked recursively and edited in place. The walk reports whether it
 * changed something, and that decides between returning the original text and encoding the
 * document again. Where the JSON cannot be found, decoded or encoded, a fixed notice replaces the
 * whole output.
 */
#include "installer/image_inspection.h"

#include "platform/base/text.h"
#include "platform/json/json.h"

namespace halvane::installer {
namespace {

constexpr std::string_view kWithheld =
    "(the output of docker image inspect is withheld: it could not be read as JSON, so the "
    "image's environment could not be hidden in it)\n";

// Where the JSON starts: the first line that opens an array or an object.
size_t jsonStart(std::string_view output) {
  // Only the first character of a line is tested, so a bracket inside a warning does not count:
  // "WARNING: [x]\n[{" gives 13, the start of the second line.
  for (size_t at = 0; at < output.size();) {
    if (output[at] == '[' || output[at] == '{') return at;
    const size_t lineEnd = output.find('\n', at);
    if (lineEnd == std::string_view::npos) break;
    at = lineEnd + 1;
  }
  return std::string_view::npos;
}

// Makes "KEY=value" entries "KEY=***"; true when one changed.
bool hideEntries(json::Value& list) {
  bool changed = false;
  for (json::Value& entry : list) {
    if (!entry.is_string()) continue;
    auto& text = entry.get_ref<std::string&>();
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    // Cutting at the first "=" hides values that contain one themselves: "TOKEN=a=b=c" becomes
    // "TOKEN=***". An empty value is masked too, so "EMPTY=" counts as a change.
    text.replace(equals + 1, std::string::npos, "***");
    changed = true;
  }
  return changed;
}

// Hides the entries of every "Env" list within the value; true when one changed.
bool hideEnvironment(json::Value& value) {
  bool changed = false;
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (member.is_array() && text::equalsIgnoringCase(key, "Env")) {
        // The call must stand left of "||": the other way round, the first change would
        // short-circuit the rest and leave later lists unmasked.
        changed = hideEntries(member) || changed;
      } else {
        changed = hideEnvironment(member) || changed;
      }
    }
  } else if (value.is_array()) {
    for (json::Value& element : value)
      changed = hideEnvironment(element) || changed;
  }
  return changed;
}

}  // namespace

std::string withEnvironmentHidden(std::string_view output) {
  if (text::trimSpace(output).empty()) return std::string(output);
  const size_t start = jsonStart(output);
  if (start == std::string_view::npos) return std::string(kWithheld);
  auto document = json::decodeDocument<json::Value>(output.substr(start));
  if (!document) return std::string(kWithheld);
  if (!hideEnvironment(*document)) return std::string(output);
  auto rewritten = json::encode(*document, json::Style::indented);
  if (!rewritten) return std::string(kWithheld);
  return std::string(output.substr(0, start)) + *rewritten + "\n";
}

}  // namespace halvane::installer
