#include "scanner/tool_output.h"

#include <string>

namespace halvane::scanner {

RE2::Options toolOutputPatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

void appendUpdateItem(std::vector<client::UpdateReportItem>& items, const PackageUpdate& update) {
  client::UpdateReportItem& item = items.emplace_back();
  item.packageType = update.packageType;
  item.packageName = update.name;
  item.currentVersion = update.currentVersion;
  item.availableVersion = update.availableVersion;
  item.severity = update.severity;
  item.repositorySource = update.repository;
  // Built in place: an initializer list would copy the key and the value once more.
  item.metadata.emplace().emplace("architecture", std::string(update.architecture));
}

}  // namespace halvane::scanner
