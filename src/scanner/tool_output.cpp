#include "scanner/tool_output.h"

#include <string>

namespace halvane::scanner {

RE2::Options toolOutputPatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

client::UpdateReportItem makeUpdateItem(const PackageUpdate& update) {
  client::UpdateReportItem item{
      .PackageType = std::string(update.packageType),
      .PackageName = std::string(update.name),
      .CurrentVersion = std::string(update.currentVersion),
      .AvailableVersion = std::string(update.availableVersion),
      .Severity = std::string(update.severity),
      .RepositorySource = std::string(update.repository),
  };
  // Built in place: an initializer list would copy the key and the value once more.
  item.Metadata.emplace().emplace("architecture", std::string(update.architecture));
  return item;
}

}  // namespace halvane::scanner
