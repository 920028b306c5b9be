/*
 * Reads and replaces whole files for the record templates, checking the location before the
 * content is touched and putting the caller's own text in front of the cause of an error.
 */
#include "platform/json/record_file.h"

namespace halvane {

Result<std::optional<std::string>> readTrustedFile(const std::string& path,
                                                   const RecordFileTexts& texts) {
  auto links = checkFileLocation(path, Access::read);
  if (!links) return failWrapped(texts.readFailed, links.error());
  // Takes what the location check returned, so the check has to come first.
  auto content = readFileIfExists(path, *links);
  if (!content) return failWrapped(texts.readFailed, content.error());
  // A missing file is a success holding an empty optional, which loadRecordFile passes on as no
  // record.
  return std::move(*content);
}

Status replaceTrustedFile(const std::string& path, std::string_view bytes,
                          const RecordFileTexts& texts, ExistingMode existingMode,
                          AfterPowerCut afterPowerCut) {
  if (auto trusted = checkFileLocation(path, Access::write); !trusted) {
    return failWrapped(texts.writeFailed, trusted.error());
  }
  if (auto written = writeFileAtomically(path, bytes, 0600, existingMode, afterPowerCut);
      !written) {
    return failWrapped(texts.writeFailed, written.error());
  }
  return {};
}

// Writes nothing and reserves nothing: replaceTrustedFile checks the location again and can still
// fail afterwards.
Status checkTrustedFileReplaceable(const std::string& path, const RecordFileTexts& texts) {
  if (auto trusted = checkFileLocation(path, Access::write); !trusted) {
    return failWrapped(texts.writeFailed, trusted.error());
  }
  if (auto writable = checkReplaceable(path); !writable) {
    return failWrapped(texts.writeFailed, writable.error());
  }
  return {};
}

}  // namespace halvane
