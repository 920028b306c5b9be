/*
 * Splits, scans and rewrites text with byte-wise ASCII rules. The functions that cut text return
 * views into the caller's characters, so those characters must outlive the results, while the
 * rewriting functions return strings of their own. LineReader holds the rules for lines, and
 * scanLines only collects what it yields.
 */
#include "platform/base/text.h"

#include <cstring>

namespace halvane::text {
namespace {

// Lines this long or longer stop the reading, as a 64 KiB line buffer would.
constexpr size_t kMaxLine = 64 * 1024;

}  // namespace

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimSpace(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && isSpace(s[begin]))
    ++begin;
  while (end > begin && isSpace(s[end - 1]))
    --end;
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i]))
      ++i;
    const size_t start = i;
    while (i < s.size() && !isSpace(s[i]))
      ++i;
    // Trailing white space leaves i at the end with start equal to it, so no empty field is added.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, std::string_view separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(separator, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    // A separator at the very end puts start at s.size(), where the next search fails and adds the
    // last, empty piece: "b/" gives "b" and "".
    start = at + separator.size();
  }
}

std::vector<std::string_view> scanLines(std::string_view s) {
  std::vector<std::string_view> out;
  LineReader reader(s);
  while (const std::optional<std::string_view> line = reader.next())
    out.push_back(*line);
  return out;
}

std::optional<std::string_view> LineReader::next() {
  if (rest_.empty()) return std::nullopt;
  const size_t end = rest_.find('\n');
  const size_t length = end == std::string_view::npos ? rest_.size() : end;
  // The length includes a final "\r" but not the "\n". Emptying rest_ makes each later call return
  // nothing too.
  if (length >= kMaxLine) {
    rest_ = {};
    return std::nullopt;
  }
  std::string_view line = rest_.substr(0, length);
  // The "\n" goes with its line, so "a\n" leaves nothing behind and yields one line, not two.
  rest_.remove_prefix(end == std::string_view::npos ? length : length + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

size_t lineCountBound(std::string_view s) {
  size_t count = 1;
  const char* const end = s.data() + s.size();
  // For empty text the loop is skipped, so memchr never sees a null pointer. "a\nb\n" counts 1 + 2
  // = 3, one more than its lines.
  for (const char* at = s.data(); at != end; ++count) {
    at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (at == nullptr) break;
    ++at;
  }
  return count;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside A..Z stay as they are, whatever the locale, so UTF-8 sequences survive.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  // The text after the last match, or the whole text when nothing matched.
  out.append(s.substr(start));
  return out;
}

std::string formatList(const std::vector<std::string>& items) {
  return "[" + join(items, " ") + "]";
}

}  // namespace halvane::text
