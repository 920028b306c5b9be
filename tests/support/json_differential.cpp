/*
 * Prepares inputs for JSON tests: one function collects the JSON files of a source folder, the
 * other derives truncated and altered copies of a text.
 */
#include "support/json_differential.h"

#include <algorithm>
#include <filesystem>

#include "support/child_process.h"

namespace halvane::testing {

std::vector<std::pair<std::string, std::string>> jsonFilesIn(std::string_view folder) {
  std::vector<std::pair<std::string, std::string>> files;
  const std::filesystem::path dir = std::filesystem::path(HALVANE_SOURCE_DIR) / folder;
  // With an error code, a missing folder gives an empty loop instead of an exception, and the
  // expectation below then fails the test.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (!entry.is_regular_file()) continue;
    auto text = readWholeFile(entry.path().string());
    if (!text) continue;
    const size_t start = text->find_first_not_of(" \t\r\n");
    if (start == std::string::npos || ((*text)[start] != '{' && (*text)[start] != '[')) continue;
    files.emplace_back(entry.path().filename().string(), std::move(*text));
  }
  // Directory order is unspecified; sorting keeps runs comparable.
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty()) << "no files in " << dir;
  return files;
}

std::vector<std::string> damagedVariants(std::string_view text, size_t budget) {
  // Bytes that change what a JSON text means: quotes, signs, digits, brackets,
  // separators, escapes, a byte that is no UTF-8 on its own.
  static constexpr std::string_view kReplacements =
      "\"-09}],:\\\x80"
      "e. n";
  std::vector<std::string> variants{std::string(text)};
  if (text.empty()) return variants;
  const size_t cuts = std::min(text.size(), budget / 2);
  // Prefixes spread evenly from the empty text up. With 10 bytes and a budget of 8 there are 4
  // cuts, of lengths 0, 2, 5 and 7.
  for (size_t i = 0; i < cuts; ++i)
    variants.emplace_back(text.substr(0, i * text.size() / cuts));
  const size_t places = std::max<size_t>(1, budget / 2 / kReplacements.size());
  // Rounding down can give slightly more places than planned: 1000 bytes and a budget of 4000 make
  // 142 places and a step of 7, which visits 143 positions.
  const size_t step = std::max<size_t>(1, text.size() / places);
  for (size_t at = 0; at < text.size(); at += step) {
    for (char replacement : kReplacements) {
      if (text[at] == replacement) continue;
      std::string variant(text);
      variant[at] = replacement;
      variants.push_back(std::move(variant));
    }
  }
  return variants;
}

}  // namespace halvane::testing
