#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace halvane::testing {

// Stand-in host commands: small /bin/sh scripts in a private directory that
// is the whole PATH while the instance lives, so a command without a stub is
// not found. Every stub records its command line before doing its work.
class StubCommands {
 public:
  StubCommands();
  StubCommands(const StubCommands&) = delete;
  StubCommands& operator=(const StubCommands&) = delete;

  // A stub running `script` (sh syntax; only shell built-ins are on PATH).
  void add(const std::string& name, const std::string& script);
  // A stub that prints `output` exactly and exits with `status`.
  void prints(const std::string& name, std::string_view output, int status = 0);

  // The command lines run so far, in order: the name and the arguments
  // separated by single spaces ("df -h --output=...").
  std::vector<std::string> calls() const;

  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// `text` as one single-quoted sh word.
std::string shellQuote(std::string_view text);

}  // namespace halvane::testing
