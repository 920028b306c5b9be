#pragma once

// One record kept as a JSON file of the agent's own (the configuration, the
// scan cache, the service state): read only where no one but root or the
// file's owner could have changed it, and replaced whole, so that a crash
// leaves the old file or the new one. Each file's error texts are its own.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/json/json.h"
#include "platform/os/file.h"

namespace halvane {

// How the errors of one file begin; the cause follows after ": ".
struct RecordFileTexts {
  std::string_view readFailed;    // "failed to read config"
  std::string_view parseFailed;   // "failed to parse config"
  std::string_view encodeFailed;  // "failed to marshal config"
  std::string_view writeFailed;   // "failed to write config"
};

// The content of the file at `path`, or none when there is no file. As root,
// a file where others could change it is not read (checkFileLocation).
// Errors: "READ-FAILED: CAUSE".
Result<std::optional<std::string>> readTrustedFile(const std::string& path,
                                                   const RecordFileTexts& texts);

// Replaces the file at `path` with `bytes` (writeFileAtomically, mode 0600
// when new). As root, nothing is written where others could change the file.
// Errors: "WRITE-FAILED: CAUSE".
Status replaceTrustedFile(const std::string& path, std::string_view bytes,
                          const RecordFileTexts& texts, ExistingMode existingMode,
                          AfterPowerCut afterPowerCut = AfterPowerCut::newFile);

// Whether replaceTrustedFile could write the file now (checkReplaceable), so
// that a caller finds out before it does what must not be lost. Errors as
// replaceTrustedFile gives them.
Status checkTrustedFileReplaceable(const std::string& path, const RecordFileTexts& texts);

// The record in the file at `path` (json::decodeDocument), or none when
// there is no file. Errors: "READ-FAILED: CAUSE", "PARSE-FAILED: CAUSE".
template <class Record>
Result<std::optional<Record>> loadRecordFile(const std::string& path,
                                             const RecordFileTexts& texts) {
  auto content = readTrustedFile(path, texts);
  if (!content) return std::unexpected(content.error());
  if (!*content) return std::optional<Record>();
  auto record = json::decodeDocument<Record>(**content);
  if (!record) return failWrapped(texts.parseFailed, record.error());
  return std::optional<Record>(std::move(*record));
}

// Writes `record` as indented JSON in place of the file at `path`
// (replaceTrustedFile). Errors: "ENCODE-FAILED: CAUSE", "WRITE-FAILED: CAUSE".
template <class Record>
Status saveRecordFile(const std::string& path, const Record& record, const RecordFileTexts& texts,
                      ExistingMode existingMode = ExistingMode::kept,
                      AfterPowerCut afterPowerCut = AfterPowerCut::newFile) {
  auto bytes = json::encode(record, json::Style::indented);
  if (!bytes) return failWrapped(texts.encodeFailed, bytes.error());
  return replaceTrustedFile(path, *bytes, texts, existingMode, afterPowerCut);
}

}  // namespace halvane
