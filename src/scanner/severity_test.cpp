/*
 * Runs both grading functions over tables of names and expected grades. The DNF table is grouped
 * by rule and includes names that fit more than one, so it fixes the order of the rules as well as
 * their keywords. Each expected grade is also looked up in the model's list of severities, which
 * ties the scanner's strings to the values the model knows.
 */
#include "scanner/severity.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "model/severities.h"

namespace halvane::scanner {
namespace {

// An "updates" repository with "kernel" fits rule 1 by repository and rule 2 by name, and has to
// come out critical. "my-updates-tool" stays low because "updates" is a keyword for repositories
// only.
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
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // names tell which row failed.
    EXPECT_EQ(determineSeverity(c.repository, c.name), c.severity)
        << c.repository << " / " << c.name;
    EXPECT_NE(std::find(model::kSeverities.begin(), model::kSeverities.end(), c.severity),
              model::kSeverities.end());
  }
}

// One security archive anywhere in the comma-separated list is enough, so
// "jammy-updates,jammy-security" is important.
TEST(AptSeverity, SecurityArchivesAreImportant) {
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
    // Catches a grade that is spelt the same in the scanner and in this table but is missing from
    // the model.
    EXPECT_NE(std::find(model::kSeverities.begin(), model::kSeverities.end(), c.severity),
              model::kSeverities.end());
  }
}

}  // namespace
}  // namespace halvane::scanner
