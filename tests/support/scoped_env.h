#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvane::testing {

// Sets and unsets environment variables for the life of the object, then
// puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets (or, given nullopt, unsets) one variable.
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, const std::string& value);
  ScopedEnv& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace halvane::testing
