#pragma once

// Variants of a text broken the ways damaged files, cut-off output and odd
// tool versions break it, for tests where two readings of the same input
// must agree (the scan cache's summary and its full record).

#include <string>
#include <string_view>
#include <vector>

namespace halvane::testing {

// The text itself, then the text cut short at offsets spread over it, then
// the text with one byte replaced by each of `replacements` at places spread
// over it. About `budget` variants at most.
std::vector<std::string> damagedVariants(std::string_view text, std::string_view replacements,
                                         size_t budget);

}  // namespace halvane::testing
