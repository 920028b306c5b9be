#include "scanner/tool_output.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace halvane::scanner {
namespace {

// Every line of a listing is read by position, so runs are found eight bytes
// at a time, with the bytes of a word tested all at once.
constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;
constexpr uint64_t kBlanks = kEachByte * ' ';

// Eight bytes from `p`, the first in the lowest bits.
uint64_t loadEight(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

// The high bit of each byte of `word` below `limit` (at most 0x7f) set. A
// byte after the first such one may be marked too, so a mark is a candidate
// to test; no byte below `limit` goes unmarked.
constexpr uint64_t marksBelow(uint64_t word, uint8_t limit) {
  return (word - kEachByte * limit) & ~word & kHighBits;
}

bool endsWord(char c, char stop) {
  return isPatternSpace(c) || c == stop;
}

}  // namespace

size_t wordLength(std::string_view s, char stop) {
  size_t at = 0;
  for (; at + 8 <= s.size(); at += 8) {
    const uint64_t word = loadEight(s.data() + at);
    // White space lies at or below the blank; `stop` is a byte that is zero
    // once the word is xored with it.
    uint64_t marks = marksBelow(word, ' ' + 1) |
                     marksBelow(word ^ (kEachByte * static_cast<unsigned char>(stop)), 1);
    for (; marks != 0; marks &= marks - 1) {
      const size_t i = at + static_cast<size_t>(std::countr_zero(marks)) / 8;
      if (endsWord(s[i], stop)) return i;
    }
  }
  while (at < s.size() && !endsWord(s[at], stop))
    ++at;
  return at;
}

size_t spaceLength(std::string_view s) {
  size_t at = 0;
  // Columns are padded with blanks.
  while (at + 8 <= s.size() && loadEight(s.data() + at) == kBlanks)
    at += 8;
  while (at < s.size() && isPatternSpace(s[at]))
    ++at;
  return at;
}

RE2::Options toolOutputPatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

client::UpdateReportItem& appendUpdateItem(std::vector<client::UpdateReportItem>& items,
                                           const PackageUpdate& update) {
  client::UpdateReportItem& item = items.emplace_back();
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
