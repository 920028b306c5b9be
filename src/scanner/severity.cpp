/*
 * Grades pending updates by looking for plain substrings in repository, archive and package names.
 * For DNF both names are lower-cased and run through an ordered keyword table, with a default when
 * no row holds. For APT a single test on the archive list decides, and the text is used as it
 * comes.
 */
#include "scanner/severity.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "platform/base/text.h"

namespace halvane::scanner {
namespace {

using Keywords = std::initializer_list<std::string_view>;

// One row holds when the repository contains one of its repository keywords
// or the package name one of its name keywords. Rows are tried in order.
struct SeverityRule {
  std::string_view severity;
  Keywords repositoryKeywords;
  Keywords nameKeywords;
};

// Keywords must be lower case, as the names are lowered first. "kernel-openssl" meets "openssl"
// here before "kernel" is tried.
const SeverityRule kDnfSeverityRules[] = {
    {"critical", {"security", "updates"}, {"security", "selinux", "crypto", "openssl", "gnutls"}},
    {"important", {}, {"kernel", "glibc", "systemd", "bash", "coreutils"}},
    {"moderate", {}, {"gcc", "python", "nodejs", "java", "go"}},
};
constexpr std::string_view kDnfDefaultSeverity = "low";

bool containsAny(std::string_view s, Keywords keywords) {
  // An empty list gives false, so such a row depends on the name alone.
  return std::ranges::any_of(keywords,
                             [&](std::string_view keyword) { return text::contains(s, keyword); });
}

}  // namespace

std::string_view determineSeverity(std::string_view repository, std::string_view packageName) {
  const std::string repositoryLower = text::toLower(repository);
  const std::string nameLower = text::toLower(packageName);
  for (const SeverityRule& rule : kDnfSeverityRules) {
    if (containsAny(repositoryLower, rule.repositoryKeywords) ||
        containsAny(nameLower, rule.nameKeywords)) {
      return rule.severity;
    }
  }
  return kDnfDefaultSeverity;
}

std::string_view aptSeverity(std::string_view archives) {
  return text::contains(archives, "security") ? "important" : "moderate";
}

}  // namespace halvane::scanner
