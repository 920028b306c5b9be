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
  item.PackageType = update.packageType;
  item.PackageName = update.name;
  item.CurrentVersion = update.currentVersion;
  item.AvailableVersion = update.availableVersion;
  item.Severity = update.severity;
  item.RepositorySource = update.repository;
  // Built in place: an initializer list would copy the key and the value once more.
  item.Metadata.emplace().emplace("architecture", std::string(update.architecture));
}

}  // namespace halvane::scanner
