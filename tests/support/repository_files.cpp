/*
 * Loads the regular files directly inside a folder of the source tree as name and text pairs.
 * jsonFilesIn() filters what repositoryFiles() returns, so its result keeps the same sorted order.
 */
#include "support/repository_files.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace halvane::testing {

std::vector<std::pair<std::string, std::string>> repositoryFiles(std::string_view folder) {
  std::vector<std::pair<std::string, std::string>> files;
  const std::filesystem::path dir = std::filesystem::path(HALVANE_SOURCE_DIR) / folder;
  std::error_code error;
  // With the error code given, a folder that cannot be opened yields an empty range instead of an
  // exception, and the expectation below reports it.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (!entry.is_regular_file()) continue;
    if (auto text = readWholeFile(entry.path().string()))
      files.emplace_back(entry.path().filename().string(), std::move(*text));
  }
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty()) << "no files in " << dir;
  return files;
}

std::vector<std::pair<std::string, std::string>> jsonFilesIn(std::string_view folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (auto& file : repositoryFiles(folder)) {
    // Only the first character after white space decides: "\n [1]" is kept, while "Listing..." and
    // a blank file are dropped.
    const size_t start = file.second.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && (file.second[start] == '{' || file.second[start] == '['))
      files.push_back(std::move(file));
  }
  EXPECT_FALSE(files.empty()) << "no JSON files in " << folder;
  return files;
}

}  // namespace halvane::testing
