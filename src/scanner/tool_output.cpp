#include "scanner/tool_output.h"

#include <string>

namespace halvane::scanner {

RE2::Options toolOutputPatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

model::UpdateReportItem& appendUpdateItem(std::vector<model::UpdateReportItem>& items,
                                          const PackageUpdate& update) {
  model::UpdateReportItem& item = items.emplace_back();
  // Each text is made at its own length and moved in: assigned to an empty
  // string it would be given room by the growth rule, up to twice its length.
  item.packageType = std::string(update.packageType);
  item.packageName = std::string(update.name);
  item.currentVersion = std::string(update.currentVersion);
  item.availableVersion = std::string(update.availableVersion);
  item.severity = std::string(update.severity);
  item.repositorySource = std::string(update.repository);
  // One text member, held without a map: no allocation for the usual
  // architecture names.
  item.metadata.emplace("architecture", std::string(update.architecture));
  return item;
}

}  // namespace halvane::scanner
