#pragma once

// The files of the cache directory (the scan cache, the service state): each
// one record, made on the first save together with the directory.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/record_file.h"

namespace halvane::cache {

// The path of the file `name` in the directory `dir`.
std::string pathInCacheDirectory(std::string_view dir, std::string_view name);

// Creates `dir` (mode 0755) and any missing parents. Errors: "failed to
// create cache directory: CAUSE".
Status makeCacheDirectory(std::string_view dir);

// The record in the file `name` of `dir`; the zero record when there is no
// file. Errors: those of loadRecordFile.
template <class Record>
Result<Record> loadCacheFile(std::string_view dir, std::string_view name,
                             const RecordFileTexts& texts) {
  auto read = loadRecordFile<Record>(pathInCacheDirectory(dir, name), texts);
  if (!read) return std::unexpected(read.error());
  if (!*read) return Record{};
  return std::move(**read);
}

// Writes `record` to the file `name` of `dir`, creating `dir` first;
// `afterPowerCut` as writeFileAtomically takes it. Errors: those of
// makeCacheDirectory and saveRecordFile.
template <class Record>
Status saveCacheFile(std::string_view dir, std::string_view name, const Record& record,
                     const RecordFileTexts& texts,
                     AfterPowerCut afterPowerCut = AfterPowerCut::newFile) {
  if (auto made = makeCacheDirectory(dir); !made) return made;
  return saveRecordFile(pathInCacheDirectory(dir, name), record, texts, ExistingMode::kept,
                        afterPowerCut);
}

}  // namespace halvane::cache
