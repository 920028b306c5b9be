#include "scanner/severity.h"

#include <initializer_list>
#include <string>

#include "platform/text.h"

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

const SeverityRule kDNFSeverityRules[] = {
    {"critical", {"security", "updates"}, {"security", "selinux", "crypto", "openssl", "gnutls"}},
    {"important", {}, {"kernel", "glibc", "systemd", "bash", "coreutils"}},
    {"moderate", {}, {"gcc", "python", "nodejs", "java", "go"}},
};
constexpr std::string_view kDNFDefaultSeverity = "low";

bool containsAny(std::string_view s, Keywords keywords) {
  for (std::string_view keyword : keywords) {
    if (text::contains(s, keyword)) return true;
  }
  return false;
}

}  // namespace

std::string_view determineSeverity(std::string_view repository, std::string_view packageName) {
  const std::string repo = text::toLower(repository);
  const std::string name = text::toLower(packageName);
  for (const SeverityRule& rule : kDNFSeverityRules) {
    if (containsAny(repo, rule.repositoryKeywords) || containsAny(name, rule.nameKeywords))
      return rule.severity;
  }
  return kDNFDefaultSeverity;
}

std::string_view aptSeverity(std::string_view archives) {
  return text::contains(archives, "security") ? "important" : "moderate";
}

}  // namespace halvane::scanner
