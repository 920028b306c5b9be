#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace halvane::testing {

// Stub executables first on PATH for the lifetime of the object: a fresh
// directory goes in front of PATH, so a script written into it shadows the
// real tool of that name. PATH is restored and the directory removed at the
// end. Every stub appends its call to a log that calls() reads back.
class StubPath {
 public:
  // Whether the tools on the current PATH stay reachable behind the stubs.
  enum class OtherTools { keep, hide };

  explicit StubPath(OtherTools others = OtherTools::keep);

  // Writes the executable `name`: a /bin/sh script that logs its call, then
  // runs `script`. With OtherTools::hide only shell built-ins are at hand.
  void add(std::string_view name, std::string_view script) const;

  // The calls made so far, one per line: the stub's name and its arguments
  // separated by single spaces ("apt list --upgradable").
  std::vector<std::string> calls() const;

  const std::string& dir() const { return bin_; }

 private:
  TempDir root_;
  std::string bin_;
  std::string log_;
  ScopedEnv path_;
};

}  // namespace halvane::testing
