#include "packages/planned_removals.h"

#include <algorithm>
#include <set>
#include <utility>

#include <re2/re2.h>

#include "packages/dependency_list.h"
#include "packages/package_names.h"
#include "platform/base/text.h"

namespace halvane::packages {
namespace {

// The heading and every following line that begins with a blank or tab
// (apt-get indents its package lists and wraps them onto further lines).
const RE2& aptRemovedSection() {
  static const RE2 re("The following packages will be REMOVED:([^\\n]*(?:\\n[ \\t][^\\n]*)*)");
  return re;
}

// A section of dnf's transaction table: a heading at the start of a line
// ("Removing:", "Installing dependencies:"), then its lines, each indented.
// The first group is the heading's first word, the second the lines.
const RE2& dnfTableSection() {
  static const RE2 re("(?m)^([A-Z][a-z]+)[^\\n]*:\\n((?:[ \\t][^\\n]*(?:\\n|$))*)");
  return re;
}

// An entry of a section: one blank, then the package name (a long name
// wraps the rest of its columns onto the next line, which is indented
// further and so is no entry).
const RE2& dnfEntry() {
  static const RE2 re("(?m)^ ([^ \\t\\n]+)");
  return re;
}

// An installed package that an entry obsoletes: "replacing  NAME.ARCH VERSION".
const RE2& dnfReplacing() {
  static const RE2 re("(?m)^[ \\t]+replacing[ \\t]+([^ \\t\\n]+)");
  return re;
}

// NAME.ARCH -> NAME (an architecture holds no ".").
std::string withoutArch(std::string_view nameArch) {
  const size_t dot = nameArch.rfind('.');
  return std::string(dot == std::string_view::npos ? nameArch : nameArch.substr(0, dot));
}

std::vector<std::string> allMatches(std::string_view text, const RE2& re) {
  std::vector<std::string> found;
  re2::StringPiece input(text.data(), text.size());
  std::string match;
  while (RE2::FindAndConsume(&input, re, &match)) {
    found.push_back(match);
  }
  return found;
}

bool isInstallingSection(std::string_view word) {
  return word == "Installing" || word == "Upgrading" || word == "Reinstalling" ||
         word == "Downgrading";
}

}  // namespace

std::vector<std::string> parseRemovalsFromAptOutput(std::string_view output) {
  re2::StringPiece body;
  if (!RE2::PartialMatch(output, aptRemovedSection(), &body)) return {};
  std::vector<std::string> candidates;
  for (std::string_view word : text::fields(std::string_view(body))) {
    if (word.ends_with('*')) word.remove_suffix(1);
    candidates.emplace_back(word);
  }
  return keepFirstSightings(std::move(candidates), "", &isAptPackageName);
}

std::vector<std::string> parseRemovalsFromDnfOutput(std::string_view output) {
  std::vector<std::string> removed;
  std::set<std::string, std::less<>> installed;
  re2::StringPiece input(output.data(), output.size());
  re2::StringPiece heading;
  re2::StringPiece lines;
  while (RE2::FindAndConsume(&input, dnfTableSection(), &heading, &lines)) {
    const std::string_view body(lines.data(), lines.size());
    const std::vector<std::string> entries = allMatches(body, dnfEntry());
    if (heading == "Removing") {
      removed.insert(removed.end(), entries.begin(), entries.end());
    } else if (isInstallingSection(std::string_view(heading.data(), heading.size()))) {
      installed.insert(entries.begin(), entries.end());
      for (const std::string& replaced : allMatches(body, dnfReplacing())) {
        removed.push_back(withoutArch(replaced));
      }
    }
  }
  std::erase_if(removed, [&](const std::string& name) { return installed.contains(name); });
  return keepFirstSightings(std::move(removed), "", &isRpmPackageName);
}

std::string wouldRemoveNote(const std::vector<std::string>& removals) {
  return "would remove: " + text::join(removals, ", ");
}

std::string installWouldRemove(const std::vector<std::string>& removals) {
  return "the install would remove " + text::join(removals, ", ");
}

}  // namespace halvane::packages
