/*
 * Reads package names out of apt-get's dry-run text in two stages. One pattern per heading
 * captures the list below it, and the words of both lists are gathered into one vector.
 * keepFirstSightings then removes the requested package, repeats and words that are no names, so
 * the gathering stage may be loose about what it lets through.
 */
#include "packages/apt_dependencies.h"

#include <algorithm>
#include <utility>

#include <re2/re2.h>

#include "packages/dependency_list.h"
#include "packages/package_names.h"
#include "platform/base/text.h"

namespace halvane::packages {
namespace {

// The heading, the rest of its line, and every following line that begins
// with a blank or tab (apt-get indents its package lists and wraps them onto
// further indented lines).
const RE2& additionalSection() {
  // Built on the first call and then reused, because compiling a pattern costs far more than
  // matching with it.
  static const RE2 re(
      "The following additional packages will be installed:([^\\n]*(?:\\n[ \\t][^\\n]*)*)");
  return re;
}

const RE2& newSection() {
  static const RE2 re(
      "The following NEW packages will be installed:([^\\n]*(?:\\n[ \\t][^\\n]*)*)");
  return re;
}

void collectCandidates(std::string_view output, const RE2& section,
                       std::vector<std::string>& candidates) {
  // A view into `output`, not a copy; the names become strings of their own only when they are
  // added to `candidates`.
  re2::StringPiece body;
  if (!RE2::PartialMatch(output, section, &body)) return;
  for (std::string_view rawLine : text::split(std::string_view(body), "\n")) {
    const std::string_view line = text::trimSpace(rawLine);
    // When two headings stand on one line, the first one's capture begins with the second heading,
    // and this drops it. A heading followed directly by a line feed leaves an empty first piece.
    if (line.empty() || text::contains(line, "will be installed") ||
        text::contains(line, "packages")) {
      continue;
    }
    for (std::string_view word : text::fields(line)) {
      word = text::trimSpace(word);
      if (word.empty() || text::contains(word, "recommended") ||
          text::contains(word, "suggested") || text::contains(word, "following")) {
        continue;
      }
      candidates.emplace_back(word);
    }
  }
}

}  // namespace

std::vector<std::string> parseDependenciesFromAptOutput(std::string_view output,
                                                        std::string_view packageName) {
  std::vector<std::string> candidates;
  // The order of these two calls, not the order of the headings in the output, decides which names
  // come first in the result.
  collectCandidates(output, additionalSection(), candidates);
  collectCandidates(output, newSection(), candidates);

  return keepFirstSightings(std::move(candidates), packageName, &isAptPackageName);
}

}  // namespace halvane::packages
