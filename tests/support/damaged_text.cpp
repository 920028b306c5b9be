/*
 * Builds broken copies of a text, with about half the budget for cuts and half for single-byte
 * replacements.
 */
#include "support/damaged_text.h"

#include <algorithm>

namespace halvane::testing {

std::vector<std::string> damagedVariants(std::string_view text, std::string_view replacements,
                                         size_t budget) {
  std::vector<std::string> variants{std::string(text)};
  if (text.empty()) return variants;
  const size_t cuts = std::min(text.size(), budget / 2);
  // 200 bytes and a budget of 100 give 50 cuts, at 0, 4, 8 up to 196.
  for (size_t i = 0; i < cuts; ++i)
    variants.emplace_back(text.substr(0, i * text.size() / cuts));
  if (replacements.empty()) return variants;
  // With five replacements, that budget leaves 10 places, 20 bytes apart.
  const size_t places = std::max<size_t>(1, budget / 2 / replacements.size());
  const size_t step = std::max<size_t>(1, text.size() / places);
  for (size_t at = 0; at < text.size(); at += step) {
    for (char replacement : replacements) {
      if (text[at] == replacement) continue;
      std::string variant(text);
      variant[at] = replacement;
      variants.push_back(std::move(variant));
    }
  }
  return variants;
}

}  // namespace halvane::testing
