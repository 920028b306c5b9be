#include "scanner/severity.h"

#include <array>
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

const SeverityRule kDnfSeverityRules[] = {
    {"critical", {"security", "updates"}, {"security", "selinux", "crypto", "openssl", "gnutls"}},
    {"important", {}, {"kernel", "glibc", "systemd", "bash", "coreutils"}},
    {"moderate", {}, {"gcc", "python", "nodejs", "java", "go"}},
};
constexpr std::string_view kDnfDefaultSeverity = "low";

// `s` in lower case, in `buffer` when it fits there: the rule runs for every
// update line, and most names are short.
std::string_view lowerCase(std::string_view s, std::array<char, 128>& buffer, std::string& spill) {
  if (s.size() > buffer.size()) {
    spill = text::toLower(s);
    return spill;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  return {buffer.data(), s.size()};
}

bool containsAny(std::string_view s, Keywords keywords) {
  for (std::string_view keyword : keywords) {
    if (text::contains(s, keyword)) return true;
  }
  return false;
}

}  // namespace

std::string_view determineSeverity(std::string_view repository, std::string_view packageName) {
  std::array<char, 128> repoBuffer;
  std::array<char, 128> nameBuffer;
  std::string repoSpill;
  std::string nameSpill;
  const std::string_view repo = lowerCase(repository, repoBuffer, repoSpill);
  const std::string_view name = lowerCase(packageName, nameBuffer, nameSpill);
  for (const SeverityRule& rule : kDnfSeverityRules) {
    if (containsAny(repo, rule.repositoryKeywords) || containsAny(name, rule.nameKeywords))
      return rule.severity;
  }
  return kDnfDefaultSeverity;
}

std::string_view aptSeverity(std::string_view archives) {
  return text::contains(archives, "security") ? "important" : "moderate";
}

}  // namespace halvane::scanner
