#pragma once

// Test helpers for code that runs host tools: a scratch folder, a scoped
// environment variable, and stub tools first on PATH that record how they
// were called.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the
// instance goes away.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

  // The absolute path of `relative` inside the folder.
  std::string file(std::string_view relative) const;

 private:
  std::string path_;
};

// Sets (or, given nullopt, unsets) an environment variable for the lifetime
// of the instance, then restores what was there.
class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A folder of stub executables put first on PATH while the instance lives.
// Every stub appends its call to one shared log, so the order of calls across
// tools can be checked.
class StubTools {
 public:
  StubTools();

  // Writes the executable stub `name`: it records "--- NAME" and then each
  // argument on a line of its own, and then runs `body` (POSIX sh, "$@" still
  // holds the arguments). Returns the stub's full path.
  std::string add(std::string_view name, std::string_view body = "exit 0") const;

  // A `sudo` that runs its arguments as they stand.
  std::string addPassThroughSudo() const { return add("sudo", "exec \"$@\""); }

  // The calls recorded so far, in order, each as {NAME, ARG...}.
  std::vector<std::vector<std::string>> calls() const;

  // The folder holding the stubs.
  const std::string& dir() const { return dir_; }

 private:
  ScratchDir scratch_;
  std::string dir_;
  std::string log_;
  EnvVar path_;
};

}  // namespace halvane::testing
