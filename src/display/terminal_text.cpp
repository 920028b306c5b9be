#include "display/terminal_text.h"

#include <utility>

#include "platform/base/quote.h"

namespace halvane::display {
namespace {

void escapeInPlace(std::string& text) {
  text = escapeControls(text);
}

json::Value escapedValue(const json::Value& value) {
  if (value.is_string()) return escapeControls(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : value)
      out.push_back(escapedValue(item));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    for (const auto& [key, item] : value.items())
      out[escapeControls(key)] = escapedValue(item);
    return out;
  }
  return value;
}

}  // namespace

UpdateList escapedForTerminal(const UpdateList& updates) {
  if (!updates) return std::nullopt;
  std::vector<model::UpdateReportItem> shown = *updates;
  for (model::UpdateReportItem& u : shown) {
    for (std::string* field :
         {&u.packageType, &u.packageName, &u.packageDescription, &u.currentVersion,
          &u.availableVersion, &u.severity, &u.kbid, &u.repositorySource}) {
      escapeInPlace(*field);
    }
    if (u.cveList) {
      for (std::string& cve : *u.cveList)
        escapeInPlace(cve);
    }
    if (u.metadata) {
      json::Object metadata;
      for (const auto& [key, value] : u.metadata->members())
        metadata.emplace(escapeControls(key), escapedValue(value));
      u.metadata = std::move(metadata);
    }
  }
  return shown;
}

}  // namespace halvane::display
