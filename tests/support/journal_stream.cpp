#include "support/journal_stream.h"

#include <sys/stat.h>
#include <unistd.h>

namespace halvane::testing {

std::string journalStreamOfStandardError() {
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return "";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::vector<std::string> logLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

ScopedJournal::ScopedJournal() : env_("JOURNAL_STREAM", journalStreamOfStandardError()) {}

}  // namespace halvane::testing
