/*
 * Tests determineSeverity twice, against a table of cases written by hand and against
 * severityAsWritten, a slower reading of the same rules with one substring search per keyword;
 * aptSeverity has a small table of its own. The keywords are repeated here, apart from the rule
 * table under test, so a change to a rule there has to be made in severityAsWritten too, or the
 * two can disagree.
 */
#include "scanner/severity.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace halvane::scanner {
namespace {

TEST(DetermineSeverity, KeywordRulesInOrder) {
  const struct {
    std::string_view repository, name, severity;
  } cases[] = {
      // Rule 1: repository keywords, in any letter case, beat every name.
      {"updates", "tzdata", "critical"},
      {"BaseOS-Security", "tzdata", "critical"},
      {"rhel-9-for-x86_64-appstream-rpms-updates", "kernel", "critical"},
      {"epel-testing-security", "python3", "critical"},
      // Rule 1: name keywords.
      {"baseos", "openssl-libs", "critical"},
      {"baseos", "selinux-policy-targeted", "critical"},
      {"baseos", "SELinux-policy", "critical"},
      {"baseos", "crypto-policies", "critical"},
      {"baseos", "gnutls", "critical"},
      {"baseos", "security-tools", "critical"},
      {"baseos", "kernel-openssl", "critical"},  // rule 1 before rule 2
      // Rule 2.
      {"baseos", "kernel", "important"},
      {"baseos", "kernel-core", "important"},
      {"baseos", "glibc-langpack-en", "important"},
      {"baseos", "systemd-udev", "important"},
      {"baseos", "bash-completion", "important"},
      {"baseos", "coreutils-single", "important"},
      {"baseos", "python3-kernel", "important"},  // rule 2 before rule 3
      // Rule 3: plain substrings, so "go" is found inside longer names.
      {"appstream", "gcc-c++", "moderate"},
      {"appstream", "python3.11", "moderate"},
      {"appstream", "nodejs", "moderate"},
      {"appstream", "java-17-openjdk", "moderate"},
      {"appstream", "golang", "moderate"},
      {"appstream", "pango", "moderate"},
      {"appstream", "mongodb-tools", "moderate"},
      {"appstream", "google-noto-fonts", "moderate"},
      {"appstream", "GOOGLE-noto-fonts", "moderate"},
      // Rule 4.
      {"baseos", "tzdata", "low"},
      {"", "", "low"},
      // Only the name counts for rules 2 and 3, only rule 1 looks at the repository.
      {"kernel-repo", "tzdata", "low"},
      {"python-extras", "tzdata", "low"},
      {"baseos", "my-updates-tool", "low"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(determineSeverity(c.repository, c.name), c.severity)
        << c.repository << " / " << c.name;
    // This checks the expectation itself: a grade that kSeverities does not list fails even when
    // determineSeverity returns it.
    EXPECT_NE(std::find(kSeverities.begin(), kSeverities.end(), c.severity), kSeverities.end());
  }
}

// The rule as its table reads, one plain search per keyword in lower case,
// against the one-pass search over texts built from keywords, their prefixes,
// letter cases and neighbours, whole and overlapping.
std::string_view severityAsWritten(std::string_view repository, std::string_view name) {
  // The keywords are in lower case already, so lowering both texts once makes a plain search
  // ignore letter case.
  const std::string repositoryLower = text::toLower(repository);
  const std::string nameLower = text::toLower(name);
  const auto containsAny = [](const std::string& s, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text::contains(s, w); });
  };
  // The order of the returns is the order of the rules: kernel-openssl holds keywords of the first
  // and the second rule and must come out as critical.
  if (containsAny(repositoryLower, {"security", "updates"}) ||
      containsAny(nameLower, {"security", "selinux", "crypto", "openssl", "gnutls"}))
    return "critical";
  if (containsAny(nameLower, {"kernel", "glibc", "systemd", "bash", "coreutils"}))
    return "important";
  if (containsAny(nameLower, {"gcc", "python", "nodejs", "java", "go"})) return "moderate";
  return "low";
}

TEST(DetermineSeverity, OnePassAgreesWithTheRuleAsWritten) {
  // Joined pieces can form a keyword that neither holds: "gc" and "core" give "gccore", which
  // contains "gcc". The byte \xff is negative where char is signed, so it tests the conversion to
  // an unsigned table index. The run of 130 letters puts a keyword that follows it far into the
  // text.
  const std::vector<std::string> pieces = {
      "",        "x",         "-",     "g",        "Go",      "gO",      "kern",
      "KERNEL",  "kernels",   "secur", "security", "SeLinux", "crypt",   "opens",
      "openssl", "gnutls",    "glib",  "glibc",    "system",  "systemd", "bash",
      "core",    "coreutils", "gc",    "gcc",      "pytho",   "python",  "nodej",
      "nodejs",  "jav",       "java",  "update",   "updates", "\xff",    std::string(130, 'a')};
  // "Updates" and "x-security" make every name critical, while the cut-off "updat" must leave the
  // grade to the name.
  const std::vector<std::string> repositories = {"baseos", "Updates", "x-security", "updat", ""};
  size_t compared = 0;
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) {
      // The suffix "o" can finish a keyword: with "baseos", the name "g" is low and "go" is
      // moderate.
      for (const std::string& c : {std::string(), std::string("o"), std::string("-lib")}) {
        const std::string name = a + b + c;
        for (const std::string& repository : repositories) {
          // ASSERT ends the test at the first difference, so one wrong rule does not print
          // thousands of failures.
          ASSERT_EQ(determineSeverity(repository, name), severityAsWritten(repository, name))
              << repository << " / " << name;
          ++compared;
        }
        // The repository side reads the same way.
        ASSERT_EQ(determineSeverity(name, "tzdata"), severityAsWritten(name, "tzdata")) << name;
      }
    }
  }
  // The 35 pieces in pairs, with 3 suffixes and 5 repositories, give 35 * 35 * 3 * 5 = 18375
  // comparisons. The bound catches lists cut so short that the loops prove little.
  EXPECT_GT(compared, 10000u);
}

TEST(AptSeverity, SecurityArchivesAreImportant) {
  // The word may stand anywhere in the list, as in the second archive of the first case, and an
  // empty list falls to moderate, the lower of the two possible grades.
  const struct {
    std::string_view archives, severity;
  } cases[] = {
      {"jammy-updates,jammy-security", "important"},
      {"bookworm-security", "important"},
      {"jammy-updates", "moderate"},
      {"jammy-Security", "moderate"},  // letter case counts here
      {"", "moderate"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aptSeverity(c.archives), c.severity) << c.archives;
    EXPECT_NE(std::find(kSeverities.begin(), kSeverities.end(), c.severity), kSeverities.end());
  }
}

}  // namespace
}  // namespace halvane::scanner
