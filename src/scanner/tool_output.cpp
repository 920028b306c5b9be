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
  return client::UpdateReportItem{
      .PackageType = std::string(update.packageType),
      .PackageName = std::string(update.name),
      .CurrentVersion = std::string(update.currentVersion),
      .AvailableVersion = std::string(update.availableVersion),
      .Severity = std::string(update.severity),
      .RepositorySource = std::string(update.repository),
      .Metadata = json::Object{{"architecture", json::Value(std::string(update.architecture))}},
  };
}

}  // namespace halvane::scanner
