#include "support/installer_stubs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <stdlib.h>
#include <sys/stat.h>

namespace halvane::testing {
namespace {

std::optional<std::string> currentValue(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void setValue(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::string pathWithFirst(const std::string& dir) {
  const std::optional<std::string> old = currentValue("PATH");
  return old && !old->empty() ? dir + ":" + *old : dir;
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* base = ::getenv("TMPDIR");
  std::string templ =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/halvane-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::file(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

EnvVar::EnvVar(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(currentValue(name_)) {
  setValue(name_, value);
}

EnvVar::~EnvVar() {
  setValue(name_, previous_);
}

StubTools::StubTools()
    : dir_(scratch_.file("bin")),
      log_(scratch_.file("calls.log")),
      path_("PATH", pathWithFirst(dir_)) {
  std::filesystem::create_directories(dir_);
  std::ofstream(log_).flush();
}

std::string StubTools::add(std::string_view name, std::string_view body) const {
  const std::string path = dir_ + "/" + std::string(name);
  {
    std::ofstream out(path, std::ios::trunc);
    out << "#!/bin/sh\n"
        << "{ printf '%s\\n' '--- " << name
        << "'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
        << " >> '" << log_ << "'\n"
        << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::vector<std::string>> StubTools::calls() const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("--- ")) {
      calls.push_back({line.substr(4)});
    } else if (!calls.empty()) {
      calls.back().push_back(line);
    }
  }
  return calls;
}

}  // namespace halvane::testing
