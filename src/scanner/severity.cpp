#include "scanner/severity.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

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
constexpr size_t kRuleCount = std::size(kDnfSeverityRules);

char lowerCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The keywords of one side of the rules (repository or name) by their first
// byte, in either letter case, each with the number of its rule: one pass over
// a text then finds the first rule that it holds for, where a search per
// keyword would read the text fifteen times.
class KeywordIndex {
 public:
  explicit KeywordIndex(Keywords SeverityRule::*side) {
    for (size_t byte = 0; byte < first_.size(); ++byte) {
      first_[byte] = static_cast<uint8_t>(entries_.size());
      for (size_t rule = 0; rule < kRuleCount; ++rule) {
        for (std::string_view keyword : kDnfSeverityRules[rule].*side) {
          if (lowerCase(static_cast<char>(byte)) == keyword.front())
            entries_.push_back({keyword, rule});
        }
      }
      count_[byte] = static_cast<uint8_t>(entries_.size() - first_[byte]);
    }
  }

  // The number of the first rule before `bound` with a keyword in `s`,
  // compared in lower case; `bound` when there is none.
  size_t firstRuleIn(std::string_view s, size_t bound) const {
    size_t first = bound;
    for (size_t at = 0; first > 0 && at < s.size(); ++at) {
      const auto byte = static_cast<unsigned char>(s[at]);
      if (count_[byte] == 0) continue;  // most bytes begin no keyword
      const size_t end = size_t{first_[byte]} + count_[byte];
      for (size_t i = first_[byte]; i < end; ++i) {
        const Entry& entry = entries_[i];
        if (entry.rule < first && startsWithInLowerCase(s.substr(at), entry.keyword))
          first = entry.rule;
      }
    }
    return first;
  }

 private:
  struct Entry {
    std::string_view keyword;
    size_t rule;
  };

  static bool startsWithInLowerCase(std::string_view s, std::string_view keyword) {
    if (s.size() < keyword.size()) return false;
    for (size_t i = 0; i < keyword.size(); ++i) {
      if (lowerCase(s[i]) != keyword[i]) return false;
    }
    return true;
  }

  // The entries whose keyword begins with a byte lie together in `entries_`.
  std::vector<Entry> entries_;
  std::array<uint8_t, 256> first_{};
  std::array<uint8_t, 256> count_{};
};

}  // namespace

std::string_view determineSeverity(std::string_view repository, std::string_view packageName) {
  static const KeywordIndex kRepositoryKeywords(&SeverityRule::repositoryKeywords);
  static const KeywordIndex kNameKeywords(&SeverityRule::nameKeywords);
  const size_t rule = kNameKeywords.firstRuleIn(
      packageName, kRepositoryKeywords.firstRuleIn(repository, kRuleCount));
  return rule < kRuleCount ? kDnfSeverityRules[rule].severity : kDnfDefaultSeverity;
}

std::string_view aptSeverity(std::string_view archives) {
  return text::contains(archives, "security") ? "important" : "moderate";
}

}  // namespace halvane::scanner
