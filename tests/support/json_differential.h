#pragma once

// Differential checks of JSON reading: the agent's reader against the
// tree-building reader it replaced (the oracle in json_tree_reader.h). Same
// text, same outcome: the same record (compared by what it writes) or the
// same error text.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/damaged_text.h"
#include "support/json_tree_reader.h"
#include "support/repository_files.h"

namespace halvane::testing {

// Bytes that change what a JSON text means, for damagedVariants: quotes,
// signs, digits, brackets, separators, escapes, a byte that is no UTF-8 alone.
inline constexpr std::string_view kJsonReplacements =
    "\"-09}],:\\\x80"
    "e. n";

// What a reading gives, as a comparable text: the record written compactly,
// or "error: " and the error's text.
template <class T>
std::string outcome(const Result<T>& result) {
  if (!result) return "error: " + result.error().message;
  auto written = json::encode(*result);
  return written ? *written : "unwritable: " + written.error().message;
}

// Reads `text` as T as a whole document and as a first value, and expects
// each to give what the oracle gives.
template <class T>
void expectSameReading(std::string_view text, std::string_view label) {
  EXPECT_EQ(outcome(json::decodeDocument<T>(text)), outcome(tree::decodeWithTree<T>(text, true)))
      << label << "\n"
      << text;
  EXPECT_EQ(outcome(json::decodeFirstValue<T>(text)), outcome(tree::decodeWithTree<T>(text, false)))
      << label << "\n"
      << text;
}

// expectSameReading over the text and each of its damaged variants; stops at
// the first variant that disagrees, so that one fault gives one report.
template <class T>
void expectSameReadingOfVariants(std::string_view text, std::string_view label,
                                 size_t budget = 4000) {
  for (const std::string& variant : damagedVariants(text, kJsonReplacements, budget)) {
    expectSameReading<T>(variant, label);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace halvane::testing
