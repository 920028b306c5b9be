#pragma once

// A package database for stub package tools: stub dpkg-query and rpm answer
// from it the way the real ones do, and a stub apt-get or dnf changes it with
// the shell code of installs(), so tests can check what an install really did.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/stub_tools.h"

namespace halvane::testing {

class StubPackages {
 public:
  // Adds the stub dpkg-query and rpm to `tools`, with these packages
  // installed (name, version); dpkg-query shows them as architecture "all",
  // rpm as "noarch" (and finds them as "NAME.noarch" too).
  explicit StubPackages(const StubTools& tools,
                        const std::vector<std::pair<std::string, std::string>>& installed = {});

  // Shell code that installs the package at the version, replacing the
  // version installed before.
  std::string installs(std::string_view name, std::string_view version) const;

  // Shell code for a stub package tool: installs each of its arguments after
  // the first (the subcommand) that does not begin with "-" at the version.
  std::string installsArguments(std::string_view version) const;

  // The calls of `tools` without those to dpkg-query and rpm.
  static std::vector<Call> withoutQueries(const std::vector<Call>& calls);

 private:
  // Installs the package named by the shell word at the version's word.
  std::string setsVersion(std::string_view nameWord, std::string_view versionWord) const;

  std::string database_;
};

}  // namespace halvane::testing
